#include <gtest/gtest.h>

#include "tarvel/desktop/shell/winsparkle.hpp"

namespace tarvel::desktop::shell {
namespace {

using namespace std::string_literals;

class Updater : public ::testing::Test {
 protected:
  static SharedLibrary stub() {
    auto lib = SharedLibrary::open(TARVEL_UPDATER_STUB);
    EXPECT_TRUE(lib.has_value()) << lib.error();
    return std::move(*lib);
  }
};

TEST_F(Updater, AnExportedFunctionIsFoundAndCallable) {
  const SharedLibrary lib = stub();
  const auto init = winsparkle_symbol(lib, "win_sparkle_init");
  ASSERT_TRUE(init.has_value()) << init.error();
  const auto calls = winsparkle_symbol(lib, "win_sparkle_init_calls");
  ASSERT_TRUE(calls.has_value());
  reinterpret_cast<void (*)()>(*init)();
  EXPECT_EQ(*static_cast<int*>(*calls), 1);
  EXPECT_TRUE(winsparkle_symbol(lib, "win_sparkle_cleanup").has_value());
}

TEST_F(Updater, AMissingFunctionNamesItselfAndTheLoaderError) {
  const SharedLibrary lib = stub();
  const auto missing = winsparkle_symbol(lib, "win_sparkle_check_update_with_ui");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("missing win_sparkle_check_update_with_ui: ")) << missing.error();
  EXPECT_NE(missing.error().find("undefined symbol"), std::string::npos) << missing.error();
}

TEST_F(Updater, ANameWithANulIsRefusedBeforeTheLookup) {
  const SharedLibrary lib = stub();
  // A lookup cut at the NUL would find win_sparkle_init.
  const auto refused = winsparkle_symbol(lib, "win_sparkle_init\0x"s);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "nul byte found in provided data at position: 16");
}

TEST_F(Updater, AnAbsentLibraryIsAnError) {
  const auto lib = SharedLibrary::open("WinSparkle.dll");
  ASSERT_FALSE(lib.has_value());
  EXPECT_NE(lib.error().find("WinSparkle.dll"), std::string::npos) << lib.error();
}

}  // namespace
}  // namespace tarvel::desktop::shell
