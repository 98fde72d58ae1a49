/*
 * Checks the updater bindings against the stub library named by TARVEL_UPDATER_STUB. The symbol
 * tests open it through the fixture's stub() and pass the handle to winsparkle_symbol, which must
 * find an export, report a missing one, or refuse a malformed name. The UpdaterSettings tests need
 * no library and cover the choice of a setting, the UTF-16 conversion and the exit code.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "env_fixture.hpp"
#include "tarvel/desktop/shell/winsparkle.hpp"

namespace tarvel::desktop::shell {
namespace {

using namespace std::string_literals;

class Updater : public ::testing::Test {
 protected:
  // Uses EXPECT rather than ASSERT because a fatal assertion needs a function returning void, and
  // this one returns the opened library.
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
  // A lookup yields an untyped address, so the test casts one to a function and the other to an
  // int that counts the calls.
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
  // "win_sparkle_init" has 16 characters, so the NUL sits at index 16; the s suffix keeps it in
  // the string.
  EXPECT_EQ(refused.error(), "nul byte found in provided data at position: 16");
}

TEST_F(Updater, AnAbsentLibraryIsAnError) {
  const auto lib = SharedLibrary::open("WinSparkle.dll");
  ASSERT_FALSE(lib.has_value());
  EXPECT_NE(lib.error().find("WinSparkle.dll"), std::string::npos) << lib.error();
}

TEST(UpdaterSettings, AVariableWinsUnlessBlankAndABlankDefaultGivesNothing) {
  struct Case {
    const char* what;
    std::map<std::string, std::string, std::less<>> vars;
    std::optional<std::string_view> fallback;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases{
      {"a set variable wins over a non-blank default", {{"V", " https://feed "}}, "https://default", " https://feed "},
      {"blanks fall back to the default", {{"V", " \t "}}, "https://default", "https://default"},
      {"unset falls back too", {}, "  key=  ", "  key=  "},
      {"a blank default gives nothing", {{"V", ""}}, "   ", std::nullopt},
      {"no default gives nothing", {}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(env_or_default("V", c.fallback, fake_env(c.vars)), c.expected) << c.what;
}

TEST(UpdaterSettings, TheNamesReachTheUpdaterAsUtf16) {
  EXPECT_EQ(utf16_from_text6("0.1.13"), u"0.1.13");
  EXPECT_EQ(utf16_from_text6("Тарв"), u"Тарв");
  EXPECT_EQ(utf16_from_text6("\xF0\x9F\x9A\x80"), u"\U0001F680") << "a surrogate pair";
  EXPECT_EQ(utf16_from_text6("a\xC0\xAF" "b"), u"a\uFFFDb") << "an overlong form";
  // Two bytes of a three-byte sequence give two replacement characters, one per byte.
  EXPECT_EQ(utf16_from_text6("\xE2\x82"), u"\uFFFD\uFFFD") << "a cut sequence";
}

TEST(UpdaterSettings, TheShutdownRequestEndsTheProcessWithZero) {
  EXPECT_EXIT(updater_shutdown_exit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarvel::desktop::shell
