/*
 * Pins down three small helpers over component JSON: rewriting entity ids at a dotted path,
 * walking an object's entries while leaving one key out, and stepping through a component list
 * past types in a skip set. Inputs and expected results are JSON literals, so the cases show how
 * wrongly shaped data passes through.
 */
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/yrs_map/json_helpers.hpp"

namespace {

using namespace tarvel::core::yrs_map;
using nlohmann::json;

// Only unsigned integers at the end of the path change: members [1, "x", 2, -3, 4.0] becomes
// [1001, "x", 1002, -3, 4.0].
TEST(RewriteEntityRefsAtPath, MapsUnsignedIdsOnly) {
  const auto plus = [](std::uint64_t id) { return id + 1000; };
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {R"({"start": {"target": 7}})", "start.target", R"({"start": {"target": 1007}})"},
      {R"({"start": 3})", "start.target", R"({"start": 3})"},
      {R"({"start": {"other": 3}})", "start.target", R"({"start": {"other": 3}})"},
      {R"({"members": [1, "x", 2, -3, 4.0]})", "members", R"({"members": [1001, "x", 1002, -3, 4.0]})"},
      {R"({"parent": -5})", "parent", R"({"parent": -5})"},
      {R"({"parent": 5.0})", "parent", R"({"parent": 5.0})"},
      {R"({"parent": {"id": 5}})", "parent", R"({"parent": {"id": 5}})"},
      {R"([1])", "x", R"([1])"},
  };
  for (const auto& [input, path, expected] : cases) {
    json v = json::parse(input);
    rewrite_entity_refs_at_path(v, path, plus);
    // The dumped text is compared because json equality treats 4 and 4.0 as the same number.
    EXPECT_EQ(v.dump(), json::parse(expected).dump()) << input << " @ " << path;
  }
}

TEST(ComponentJsonWalks, SkipTheirKey) {
  const json c = json::parse(R"({"type": "t", "b": 1, "a": [2], "text": "x"})");
  std::vector<std::string> keys;
  for (const auto& [k, v] : component_fields_except_type(c)) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "text"}));
  keys.clear();
  for (const auto& [k, v] : object_entries_except_text(c)) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "type"}));
  EXPECT_TRUE(component_fields_except_type(json::array()).empty());
}

TEST(ComponentJsonWalks, NextComponentTypeNotInSet) {
  std::vector<tarvel::utils::JsonBox> list;
  for (auto& c : json::parse(R"([{"type": "a"}, {"type": "b"}, {"x": 1}, {"type": 3}, {"type": "c"}])")) list.emplace_back(c);
  const std::unordered_set<std::string> skip{"a", ""};
  // Besides "a", the walk passes over the entry without a type and the one whose type is 3,
  // leaving b and c.
  NextComponentTypeNotInSet walk(list, skip);
  std::vector<json> got;
  while (const json* c = walk.next()) got.push_back(*c);
  EXPECT_EQ(json(got), json::parse(R"([{"type": "b"}, {"type": "c"}])"));
}

}  // namespace
