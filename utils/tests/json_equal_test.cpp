/*
 * Pins json_strict_equal, which tells an integer from a float at any depth but ignores the order
 * of object keys. The table goes through parsed text; the last test builds numbers directly,
 * because the parser would not give a signed 5.
 */
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/utils/json_equal.hpp"

namespace {

using nlohmann::json;
using tarvel::utils::json_strict_equal;

struct Case {
  const char* a;
  const char* b;
  bool equal;
};

TEST(JsonStrictEqual, TellsIntegersFromFloats) {
  const Case cases[] = {
      {"1", "1", true},
      {"1", "1.0", false},
      {"1.0", "1.0", true},
      {"-3", "-3", true},
      {"0", "-0.0", false},
      {"18446744073709551615", "18446744073709551615", true},
      {"-1", "18446744073709551615", false},
      {R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})", true},
      {R"({"a":1})", R"({"a":1.0})", false},
      {R"([1,[2.5]])", R"([1,[2.5]])", true},
      {R"([1,[2]])", R"([1,[2.0]])", false},
      {R"({"a":null})", R"({})", false},
      {R"("x")", R"("x")", true},
      {"true", "1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_strict_equal(json::parse(c.a), json::parse(c.b)), c.equal) << c.a << " vs " << c.b;
  }
}

// nlohmann stores these two as different number types, so comparing the types alone would fail the
// first pair. Converting -5 to unsigned would not make it 5 either: it wraps to
// 18446744073709551611.
TEST(JsonStrictEqual, SignedAndUnsignedOfOneValueAreEqual) {
  EXPECT_TRUE(json_strict_equal(json(std::int64_t{5}), json(std::uint64_t{5})));
  EXPECT_FALSE(json_strict_equal(json(std::int64_t{-5}), json(std::uint64_t{5})));
}

}  // namespace
