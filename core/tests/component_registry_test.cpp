/*
 * Checks how a component registry turns JSON components into state on an entity and how that state
 * is written back as JSON. The fixture pairs a registry of core factories with an empty world; its
 * spawn helper sends a JSON list through the spawn command, and the tests then read the entity
 * back as a whole or by key. Where kinds beyond the core ones are needed, test factories are
 * registered before the entity that uses them is spawned. The last test needs neither registry nor
 * world and runs the JSON helpers over tables of input and expected text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/utils/json_equal.hpp"
#include "test_factory.hpp"

namespace tarvel::core {
namespace {

using nlohmann::json;
using testing::make_test_factory;

// Wrapping each list in one JSON array lets a single comparison cover length, order and values.
// The library's own == takes 1 and 1.0 as equal, so the strict comparison is used instead.
bool strict_eq(const std::vector<json>& a, const std::vector<json>& b) {
  return utils::json_strict_equal(json(a), json(b));
}

class Registry : public ::testing::Test {
 protected:
  // Gives back the entity even when the command fails: the failure is recorded with EXPECT, since
  // ASSERT can't be used in a function that returns a value.
  Entity spawn(std::vector<json> components) {
    const Entity e = world.spawn_empty_entity();
    std::vector<utils::JsonBox> boxes(components.begin(), components.end());
    EXPECT_TRUE(spawn_world_command_core(registry, world, e, boxes).has_value());
    return e;
  }

  ComponentRegistry registry = component_registry_new();
  World world;
};

TEST_F(Registry, EntityWithoutTypeWritesEveryPresentComponent) {
  const Entity e = spawn({json::parse(R"({"type":"bounds","size":[2,2]})"), json::parse(R"({"type":"transform"})"),
                          json::parse(R"({"type":"layer.back"})"), json::parse(R"({"type":"locked"})")});
  // A size of [2,2] is centred on the origin, which gives -1 to 1 on both axes. The transform is
  // held back until its marker is inserted below, and layer.back has no written form, so two of
  // the four components come out.
  const auto written = entity_components_to_json(registry, world, e);
  EXPECT_TRUE(strict_eq(written, {json::parse(R"({"type":"bounds","min":[-1.0,-1.0],"max":[1.0,1.0]})"),
                                  json::parse(R"({"type":"locked"})")}))
      << json(written).dump();
  world.insert(e, SerializeTransform{});
  // The three are bounds, locked and now transform.
  EXPECT_EQ(entity_components_to_json(registry, world, e).size(), 3u) << "transform joins with SerializeTransform";
}

TEST_F(Registry, DeclaredElementKeysDecideWhatIsWritten) {
  // The list names a key with no factory (table.cell.span) and leaves out locked, which the cell
  // does carry, so both mismatches between declaration and entity are covered.
  registry.register_component_factory(make_test_factory(
      {.key = "table.cell",
       .element_type = "table-cell",
       .element_keys = std::vector<std::string_view>{"entity_type", "transform", "bounds", "shape", "group.member",
                                                     "table.cell", "table.cell.span"}}));
  registry.register_component_factory(make_test_factory({.key = "shape"}));
  registry.register_component_factory(make_test_factory({.key = "audio.source",
                                                         .element_type = "audio",
                                                         .element_keys = std::vector<std::string_view>{"audio.source"}}));
  // The shape factory is registered without an element type, so only table-cell and audio count.
  EXPECT_EQ(registry.element_type_count(), 2u);
  const Entity group = world.spawn_empty_entity();
  // The components are given in another order than the declared keys, so the result can't match by
  // simply following the input.
  const Entity cell = spawn({json::parse(R"({"type":"table.cell","row":1})"), json::parse(R"({"type":"locked"})"),
                             json{{"type", "group.member"}, {"group", group.to_bits()}},
                             json::parse(R"({"type":"shape","fill":1})"),
                             json::parse(R"({"type":"entity_type","entity_type":"table-cell"})"),
                             json::parse(R"({"type":"bounds","size":[2,2]})")});
  std::vector<std::string> types;
  for (const auto& c : entity_components_to_json(registry, world, cell)) types.push_back(c["type"]);
  EXPECT_EQ(types, (std::vector<std::string>{"entity_type", "bounds", "shape", "group.member", "table.cell"}))
      << "declared order; locked is not declared, transform has no SerializeTransform, span has no factory";

  const Entity audio = spawn({json::parse(R"({"type":"entity_type","entity_type":"audio"})")});
  // The keys come from the declaration for the entity's type: this entity carries no audio.source
  // component, yet the key is listed.
  EXPECT_EQ(element_declared_component_keys(registry, world, audio), (std::vector<std::string_view>{"audio.source"}));
  const Entity video = spawn({json::parse(R"({"type":"entity_type","entity_type":"video"})")});
  // There are two ways to have no declaration: a type that no factory registered, and an entity
  // without any entity_type.
  EXPECT_EQ(element_declared_component_keys(registry, world, video), std::nullopt);
  EXPECT_EQ(element_declared_component_keys(registry, world, group), std::nullopt);
}

TEST_F(Registry, ReplacingAFactoryKeepsOneEntry) {
  // Keys are copied into owned strings because the list has to outlive the factory that is
  // replaced below; a view into that factory's key could dangle.
  const auto keys_in_order = [&] {
    std::vector<std::string> keys;
    registry.for_each_factory([&](const ComponentFactory& f) { keys.emplace_back(f.component_key()); });
    return keys;
  };
  const std::vector<std::string> before = keys_in_order();
  int calls = 0;
  registry.register_component_factory(make_test_factory({.key = "locked", .on_changed_calls = &calls}));
  // Still the number of core factories, so the second "locked" took over an entry and did not add
  // one.
  EXPECT_EQ(registry.size(), 11u);
  registry.lookup("locked")->on_changed(world, Entity(0, 1));
  EXPECT_EQ(calls, 1);
  // The walk meets the replacement, in the place of the one it replaced.
  EXPECT_EQ(keys_in_order(), before);
  registry.for_each_factory([&](const ComponentFactory& f) {
    if (f.component_key() == "locked") f.on_changed(world, Entity(0, 1));
  });
  EXPECT_EQ(calls, 2);
}

TEST_F(Registry, ZIndexGoesIntoPrimaryComponentsThatTakeIt) {
  // Both factories are primary for an element type; they differ in has_z, which is what keeps the
  // layout component unchanged.
  registry.register_component_factory(make_test_factory({.key = "shape", .element_type = "shape"}));
  registry.register_component_factory(make_test_factory({.key = "layout", .element_type = "layout", .has_z = false}));
  // The mix covers a zIndex to overwrite (1 becomes 7), one to add (the last shape), a component
  // that is not primary, a primary one that refuses it, and an entry that is not an object. Length
  // and positions stay as they were.
  const std::vector<json> input = {json::parse(R"({"type":"shape","zIndex":1})"), json::parse(R"({"type":"transform"})"),
                                   json::parse(R"({"type":"layout"})"), json(3), json::parse(R"({"type":"shape"})")};
  const auto out = with_z_index_in_components(registry, input, 7);
  EXPECT_TRUE(strict_eq(out, {json::parse(R"({"type":"shape","zIndex":7})"), json::parse(R"({"type":"transform"})"),
                              json::parse(R"({"type":"layout"})"), json(3),
                              json::parse(R"({"type":"shape","zIndex":7})")}))
      << json(out).dump();
  EXPECT_EQ(input[0]["zIndex"], 1) << "the input is not modified";
}

TEST_F(Registry, LazySteps) {
  const Entity e = spawn({json::parse(R"({"type":"bounds","size":[2,2]})"), json::parse(R"({"type":"transform"})")});
  // The first step has to pass over two keys: transform has no SerializeTransform marker and
  // "nope" has no factory.
  const std::string_view keys[] = {"transform", "nope", "bounds"};
  NextComponentJsonByKey by_key(registry, world, e, keys);
  const auto first = by_key.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->first, "bounds");
  EXPECT_FALSE(by_key.next().has_value());
  // Asking again after the end gives none again, so a caller may poll a finished stepper.
  EXPECT_FALSE(by_key.next().has_value());

  // Only an object whose "type" is a string is yielded; a numeric type, a bare string and an
  // object without "type" are skipped without ending the walk.
  NextTypedComponent typed({json::parse(R"({"type":5})"), json::parse(R"({"type":"shape"})"), json("x"),
                            json::parse(R"({"kind":"shape"})")});
  const auto only = typed.next();
  ASSERT_TRUE(only.has_value());
  EXPECT_EQ(only->first, "shape");
  EXPECT_EQ(only->second, json::parse(R"({"type":"shape"})"));
  EXPECT_FALSE(typed.next().has_value());
}

TEST_F(Registry, GroupMemberAndOwnerLookups) {
  const Entity group = world.spawn_empty_entity();
  const Entity e = spawn({json{{"type", "group.member"}, {"group", group.to_bits()}}});
  const auto member = group_member_to_json(registry, world, e);
  ASSERT_TRUE(member.has_value());
  EXPECT_EQ((*member)["group"], group.to_bits());
  EXPECT_EQ(find_owner_entity(registry, world, e), std::nullopt) << "no core factory answers an owner";
  // The entity still has its group.member component, but without a factory for that key there is
  // nothing to write it.
  ComponentRegistry empty;
  EXPECT_EQ(group_member_to_json(empty, world, e), std::nullopt);
  EXPECT_EQ(component_json_by_key(registry, world, e, "nope"), std::nullopt);
}

TEST(JsonHelpers, TranslateAndRemap) {
  struct Translate {
    const char* input;
    const char* expected;
  };
  // The shift is (2, 3). Moved numbers turn into floats, so 1 becomes 3.0, while strings and a
  // third position entry stay. A position with fewer than two entries is left whole, and so is a
  // value that is not an object.
  const Translate translates[] = {
      {R"({"x":1,"y":"a","position":[0,0]})", R"({"x":3.0,"y":"a","position":[2.0,3.0]})"},
      {R"({"position":[1,"b",7]})", R"({"position":[3.0,"b",7]})"},
      {R"({"position":[1]})", R"({"position":[1]})"},
      {R"({"x":0.5,"y":-0.25})", R"({"x":2.5,"y":2.75})"},
      {R"([1,2])", R"([1,2])"},
  };
  for (const auto& t : translates) {
    json v = json::parse(t.input);
    normalize_component_json(v, 2, 3);
    EXPECT_TRUE(utils::json_strict_equal(v, json::parse(t.expected))) << t.input << " gave " << v.dump();
  }
  json narrow = json::parse(R"({"x":0.1})");
  normalize_component_json(narrow, 2, 0);
  // Adding in double would give about 2.1 with other low bits, so the exact comparison tells the
  // two widths apart.
  EXPECT_EQ(narrow["x"].get<double>(), static_cast<double>(0.1f + 2.0f)) << "the sum is an f32";

  struct Remap {
    const char* input;
    const char* path;
    const char* expected;
  };
  // Only non-negative integers count as references: -2, 2.0 and "a" stay as they are. An array at
  // the end of the path is remapped one level deep, so the nested [2] is untouched, and the path
  // does not step through an array on its way.
  const Remap remaps[] = {
      {R"({"start":{"target":[1,"a"]}})", "start.target", R"({"start":{"target":[101,"a"]}})"},
      {R"({"start":{"target":2}})", "start.target", R"({"start":{"target":102}})"},
      {R"({"start":{"target":-2}})", "start.target", R"({"start":{"target":-2}})"},
      {R"({"start":{"target":2.0}})", "start.target", R"({"start":{"target":2.0}})"},
      {R"({"start":[{"target":2}]})", "start.target", R"({"start":[{"target":2}]})"},
      {R"({"end":{"target":2}})", "start.target", R"({"end":{"target":2}})"},
      {R"({"members":[1,[2],3]})", "members", R"({"members":[101,[2],103]})"},
  };
  for (const auto& r : remaps) {
    json v = json::parse(r.input);
    remap_entity_refs_at_path(v, r.path, [](std::uint64_t x) { return x + 100; });
    EXPECT_TRUE(utils::json_strict_equal(v, json::parse(r.expected))) << r.input << " gave " << v.dump();
  }
}

}  // namespace
}  // namespace tarvel::core
