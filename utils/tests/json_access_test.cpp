#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/log.hpp"

namespace {

using nlohmann::json;
namespace u = tarvel::utils;

// Names that sort beside one another: prefixes, extensions, case and byte neighbours, the empty
// name and one with a NUL in it.
const std::vector<std::string> kMemberNamePool = {
    "",  "a",   "ab",   "abc", "b",    "fill",  "fillColor", "fil",   "fillc",   "Fill", "size",
    "sizes", "siz", "x",  "y",  "z",    "zIndex", "zindex",   "z\x01", "\x7f",   "\xc3\xa9",
    std::string("x\0y", 3),     std::string("\0", 1),         "strokeWidth", "strokeStyle", "stroke",
};

TEST(JsonMembers, OnePassFindsWhatALookupOfEachKeyFinds) {
  std::mt19937 rng(20261219);
  const auto coin = [&](int in) { return std::uniform_int_distribution<int>(0, in - 1)(rng) == 0; };
  for (int round = 0; round < 2000; ++round) {
    // The object: any members of the pool, some with object or null values.
    json object = json::object();
    for (const std::string& name : kMemberNamePool) {
      if (coin(3)) object[name] = coin(4) ? json(nullptr) : coin(3) ? json::object() : json(round);
    }
    // The keys: any sorted subset of the pool, so some are absent from the object.
    std::vector<std::string_view> keys;
    for (const std::string& name : kMemberNamePool)
      if (coin(2)) keys.push_back(name);
    std::ranges::sort(keys);
    const json values[] = {object, json::array({object}), json(nullptr), json("fill")};
    for (const json& value : values) {
      std::vector<const json*> found(keys.size(), &values[0]);
      u::json_members(value, keys, found);
      for (std::size_t i = 0; i < keys.size(); ++i) {
        ASSERT_EQ(found[i], u::json_member(value, keys[i]))
            << "round " << round << ", key \"" << keys[i] << "\" in " << value.dump();
      }
    }
  }
}

TEST(JsonMembers, NumberOrReadsAFoundMemberAsTheKeyedReadDoes) {
  const json object = json::parse(R"({"i": 3, "f": 2.5, "u": 18446744073709551615, "s": "4", "n": null,
                                      "b": true, "a": [1], "o": {"x": 1}})");
  for (const std::string_view key : {"i", "f", "u", "s", "n", "b", "a", "o", "missing"}) {
    EXPECT_EQ(u::json_number_or(u::json_member(object, key), -7.0f), u::json_number_or(object, key, -7.0f)) << key;
  }
  EXPECT_EQ(u::json_number_or(nullptr, -7.0f), -7.0f);
}

// A number that is not finite as an f32 is no number: the key takes its default and one warning
// names it. The largest finite float and the denormals stay numbers.
TEST(JsonNumberOr, ANumberNotFiniteAsAFloatTakesTheDefaultAndAWarningNamesTheKey) {
  std::vector<std::string> warnings;
  u::set_log_sink([&](u::LogLevel level, std::string_view, std::string_view message) {
    if (level == u::LogLevel::Warn) warnings.emplace_back(message);
  });
  struct Case {
    double value;
    float read;  // 7 when it is no number
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {1e39, 7},
      {-1e39, 7},
      {inf, 7},
      {-inf, 7},
      {std::nan(""), 7},
      {3.4028236e38, 7},  // above FLT_MAX, below the double that rounds to infinity
      {FLT_MAX, FLT_MAX},
      {-FLT_MAX, -FLT_MAX},
      {1e-40, 1e-40f},                     // an f32 denormal
      {FLT_TRUE_MIN, FLT_TRUE_MIN},        // the smallest one
      {1e-300, 0},                         // below every f32: zero, a number
      {-2.5, -2.5f},
  };
  for (const Case& c : cases) {
    warnings.clear();
    const json object = {{"strokeWidth", c.value}};
    const bool rejected = c.read == 7;
    EXPECT_EQ(u::json_number_or(object, "strokeWidth", 7.0f), c.read) << c.value;
    EXPECT_EQ(u::json_number_or(u::json_member(object, "strokeWidth"), "strokeWidth", 7.0f), c.read) << c.value;
    EXPECT_EQ(u::json_f32_member(object, "strokeWidth").has_value(), !rejected) << c.value;
    ASSERT_EQ(warnings.size(), rejected ? 3u : 0u) << c.value;
    for (const auto& w : warnings) EXPECT_TRUE(w.starts_with("Invalid strokeWidth: ")) << w;
  }
  u::set_log_sink({});
}

}  // namespace
