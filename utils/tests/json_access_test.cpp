#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarvel/utils/json_access.hpp"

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

}  // namespace
