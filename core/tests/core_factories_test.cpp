/*
 * Checks the core component factories one by one: which keys a fresh registry holds, how each
 * reads JSON, which error text it gives, and what it writes back. The fixture sends a component
 * through dispatch to its factory and on into the world, and a second helper asks a factory for
 * the written form. Reading is lenient for transform and bounds, which fall back to defaults, and
 * strict for components that need a name or a reference. The last tests leave JSON aside and check
 * the helpers for stacking layer, order and table cells directly on the world.
 */
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/components/z_layer.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/components/table_cell_meta.hpp"
#include "tarvel/utils/json_equal.hpp"

namespace tarvel::core {
namespace {

using nlohmann::json;

class CoreFactories : public ::testing::Test {
 protected:
  // An error from dispatch is passed on in the same result type as one from the insert, so callers
  // see a single kind of failure.
  ApplyResult insert(Entity e, const json& component) {
    auto factory = dispatch_component(registry, component);
    if (!factory) return std::unexpected(factory.error());
    return (*factory)->insert_from_json(world, e, component);
  }
  // The lookup result is dereferenced unchecked, so the key must be a registered one.
  std::optional<json> written(Entity e, std::string_view key) { return registry.lookup(key)->to_json(world, e); }

  ComponentRegistry registry = component_registry_new();
  World world;
};

TEST_F(CoreFactories, FreshRegistryKnowsTheCoreKeysOnly) {
  EXPECT_EQ(registry.size(), 11u);
  // None of the core factories is primary for an element type; those come from factories
  // registered later.
  EXPECT_EQ(registry.element_type_count(), 0u);
  std::vector<std::string_view> keys;
  registry.for_each_factory([&](const ComponentFactory& f) {
    keys.push_back(f.component_key());
    EXPECT_EQ(f.storage_mode(), 0);
    EXPECT_FALSE(f.has_z_index()) << f.component_key();
  });
  // The walk order is part of the check, not just the set of keys.
  EXPECT_EQ(keys, (std::vector<std::string_view>{"transform", "bounds", "locked", "entity_type", "layer.back",
                                                 "layer.overlay", "parent", "group", "group.members",
                                                 "group.member", "fixed_screen_size"}));
  // An unknown key reports the same mode as the registered ones, so 0 does not tell whether a key
  // exists.
  EXPECT_EQ(component_storage_mode(registry, "nope"), 0);
  EXPECT_EQ(registry.lookup("parent")->apply_order(), 200);
  EXPECT_EQ(registry.lookup("entity_type")->apply_order(), 0);
  EXPECT_EQ(registry.lookup("transform")->apply_order(), 1);
}

TEST_F(CoreFactories, TransformAndBoundsReading) {
  // Each row fills in just one of transform and box; the other is left at its default and is not
  // compared.
  struct Case {
    const char* input;
    Transform transform;
    BoundingBox box;
  };
  // Fields fall back on their own: a position of three entries or a scale with a string in it is
  // dropped whole, while the rotation beside it is still read. For bounds, size [10,4] is halved
  // around the origin to -5..5 and -2..2. If min and max are both present they win, even when max
  // is unreadable and becomes (0,0); otherwise size decides, and min alone gives an empty box. In
  // the clamped rows, 6e5 halves to 3e5 and is then cut to 1e5.
  const Case cases[] = {
      {R"({"type":"transform"})", {0, 0, 1, 1, 0, 0}, {}},
      {R"({"type":"transform","position":[1,2,3],"scale":[2,"x"],"rotation":0.5})", {0, 0, 1, 1, 0.5f, 0}, {}},
      {R"({"type":"transform","position":[1.5,-2],"scale":[2,3],"rotation":"r"})", {1.5f, -2, 2, 3, 0, 0}, {}},
      {R"({"type":"bounds","size":[10,4]})", {}, {-5, -2, 5, 2}},
      {R"({"type":"bounds","min":[0,0]})", {}, {0, 0, 0, 0}},
      {R"({"type":"bounds","min":[0,0],"size":[2,2]})", {}, {-1, -1, 1, 1}},
      {R"({"type":"bounds","min":[1,2],"max":"bad","size":[8,8]})", {}, {1, 2, 0, 0}},
      {R"({"type":"bounds","min":[1,2],"max":[3,4]})", {}, {1, 2, 3, 4}},
      {R"({"type":"bounds","size":[1]})", {}, {0, 0, 0, 0}},
      // A peer's place, scale and box past the element bounds are clamped to them.
      {R"({"type":"transform","position":[3e38,-2e7],"scale":[1e30,-1e30]})", {1e7f, -1e7f, 100, -100, 0, 0}, {}},
      {R"({"type":"bounds","size":[1e38,6e5]})", {}, {-1e5f, -1e5f, 1e5f, 1e5f}},
      {R"({"type":"bounds","min":[-3e38,0],"max":[5,2e5]})", {}, {-1e5f, 0, 5, 1e5f}},
  };
  for (const auto& c : cases) {
    // A new entity for each row keeps values of one case from showing up in the next.
    const Entity e = world.spawn_empty_entity();
    const json input = json::parse(c.input);
    ASSERT_TRUE(insert(e, input).has_value()) << c.input;
    if (input["type"] == "transform") {
      EXPECT_EQ(*world.get<Transform>(e), c.transform) << c.input;
    } else {
      EXPECT_EQ(*world.get<BoundingBox>(e), c.box) << c.input;
    }
  }
}

TEST_F(CoreFactories, ErrorTexts) {
  const Entity live = world.spawn_empty_entity();
  // Index 5 was not spawned in this world, so inserts on it fail. The error texts print it as
  // index, "v", generation.
  const Entity dead(5, 1);
  struct Case {
    Entity entity;
    const char* input;
    const char* message;
  };
  // References are integers holding the generation in the upper 32 bits and the index in the lower
  // ones. 4294967296 is generation 1, index 0, and parses; 7 has generation 0 and is refused, as
  // are negative, floating-point and string forms. Rows with the dead entity carry readable input,
  // so they get past parsing and show the text of a failed insert. Both stages report a parse
  // error, and some kinds add their own prefix.
  const Case cases[] = {
      {live, R"({"type":"entity_type"})", "Missing entity_type"},
      {live, R"({"type":"entity_type","entity_type":3})", "Missing entity_type"},
      {live, R"({"type":"parent"})", "Missing 'entity' field"},
      {live, R"({"type":"parent","entity":7})", "Missing 'entity' field"},
      {live, R"({"type":"parent","entity":-4294967296})", "Missing 'entity' field"},
      {live, R"({"type":"parent","entity":4294967296.0})", "Missing 'entity' field"},
      {live, R"({"type":"group.member","group":"4294967296"})", "Missing 'group' field"},
      {live, R"({"type":"group.members","members":{}})", "Missing 'members' field"},
      {live, R"({"type":"group.members"})", "Missing 'members' field"},
      {dead, R"({"type":"parent","entity":4294967296})", "Failed to insert parent: EntityNotFound(Entity(5v1))"},
      {dead, R"({"type":"group"})", "Failed to insert group: EntityNotFound(Entity(5v1))"},
      {dead, R"({"type":"group.member","group":4294967296})",
       "Failed to insert group member: EntityNotFound(Entity(5v1))"},
      {dead, R"({"type":"group.members","members":[]})",
       "Failed to insert group members: EntityNotFound(Entity(5v1))"},
      {dead, R"({"type":"locked"})", "Failed to insert Locked: EntityNotFound(Entity(5v1))"},
      {dead, R"({"type":"transform"})", "EntityNotFound(Entity(5v1))"},
      {dead, R"({"type":"bounds"})", "EntityNotFound(Entity(5v1))"},
      {dead, R"({"type":"layer.back"})", "EntityNotFound(Entity(5v1))"},
      {dead, R"({"type":"layer.overlay"})", "EntityNotFound(Entity(5v1))"},
      {dead, R"({"type":"fixed_screen_size"})", "EntityNotFound(Entity(5v1))"},
  };
  for (const auto& c : cases) {
    const auto r = insert(c.entity, json::parse(c.input));
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error(), ApplyError::parse_error(c.message)) << c.input;
  }
  EXPECT_TRUE(insert(dead, json::parse(R"({"type":"entity_type","entity_type":"shape"})")).has_value())
      << "the entity_type insert does not check its result";
}

TEST_F(CoreFactories, WrittenForms) {
  const Entity e = world.spawn_empty_entity();
  const Entity other = world.spawn_empty_entity();
  // The id is only known at run time, so it is spliced into the raw JSON text as decimal digits.
  const std::string bits = std::to_string(other.to_bits());
  const std::vector<std::string> inputs = {
      R"({"type":"transform","position":[1.5,2],"rotation":0.1,"scale":[1,1]})",
      R"({"type":"bounds","min":[-1,-2],"max":[3,4]})",
      R"({"type":"locked"})",
      R"({"type":"entity_type","entity_type":"shape"})",
      R"({"type":"parent","entity":)" + bits + "}",
      R"({"type":"group"})",
      R"({"type":"group.members","members":[)" + bits + ",5]}",
      R"({"type":"group.member","group":)" + bits + "}",
      R"({"type":"fixed_screen_size"})",
      R"({"type":"layer.back"})",
      R"({"type":"layer.overlay"})",
  };
  for (const auto& input : inputs) ASSERT_TRUE(insert(e, json::parse(input)).has_value()) << input;
  // Numbers come back as floats even where the input had integers, and the members list has lost
  // its 5, which is not a valid reference.
  const std::pair<const char*, std::string> expected[] = {
      {"bounds", R"({"type":"bounds","min":[-1.0,-2.0],"max":[3.0,4.0]})"},
      {"locked", R"({"type":"locked"})"},
      {"entity_type", R"({"type":"entity_type","entity_type":"shape"})"},
      {"parent", R"({"type":"parent","entity":)" + bits + "}"},
      {"group", R"({"type":"group"})"},
      {"group.members", R"({"type":"group.members","members":[)" + bits + "]}"},
      {"group.member", R"({"type":"group.member","group":)" + bits + "}"},
      {"fixed_screen_size", R"({"type":"fixed_screen_size"})"},
  };
  for (const auto& [key, text] : expected) {
    const auto got = written(e, key);
    ASSERT_TRUE(got.has_value()) << key;
    EXPECT_TRUE(utils::json_strict_equal(*got, json::parse(text))) << key << ": " << got->dump();
  }
  // Both layer markers were inserted above without error, yet their factories give no written
  // form.
  EXPECT_FALSE(written(e, "layer.back").has_value());
  EXPECT_FALSE(written(e, "layer.overlay").has_value());
  EXPECT_FALSE(written(e, "transform").has_value()) << "no SerializeTransform";
  world.insert(e, SerializeTransform{});
  const auto transform = written(e, "transform");
  ASSERT_TRUE(transform.has_value());
  // The rotation is left out of this text because 0.1 would parse to a double that differs from
  // the stored float.
  json expected_transform = json::parse(R"({"type":"transform","position":[1.5,2.0],"scale":[1.0,1.0]})");
  expected_transform["rotation"] = static_cast<double>(0.1f);  // the f32 widened exactly
  EXPECT_TRUE(utils::json_strict_equal(*transform, expected_transform)) << transform->dump();
}

TEST_F(CoreFactories, GroupMembersSkipNonReferences) {
  const Entity e = world.spawn_empty_entity();
  // 4294967297 is 2^32 + 1, so index 1 of generation 1, and 8589934594 is 2 * 2^32 + 2, so index 2
  // of generation 2. A bad entry is dropped without failing the whole insert, and the order of the
  // rest is kept.
  ASSERT_TRUE(insert(e, json::parse(R"({"type":"group.members","members":[4294967297,"x",5,8589934594]})")));
  EXPECT_EQ(world.get<GroupMembers>(e)->members, (std::vector<Entity>{Entity(1, 1), Entity(2, 2)}));
}

TEST_F(CoreFactories, RemoveAndReplace) {
  const Entity e = world.spawn_empty_entity();
  ASSERT_TRUE(insert(e, json::parse(R"({"type":"entity_type","entity_type":"shape"})")));
  const auto* type_factory = registry.lookup("entity_type");
  EXPECT_EQ(type_factory->remove(world, e).error(), ApplyError::parse_error("remove not supported"));
  // The error is the one from remove, and the old name survives. A type is therefore changed by
  // inserting over it, not by setting it.
  EXPECT_EQ(type_factory->set_from_json(world, e, json::parse(R"({"type":"entity_type","entity_type":"frame"})"))
                .error(),
            ApplyError::parse_error("remove not supported"));
  EXPECT_EQ(world.get<EntityType>(e)->name, "shape");

  const auto* locked = registry.lookup("locked");
  EXPECT_TRUE(locked->remove(world, e).has_value()) << "removing an absent component succeeds";
  ASSERT_TRUE(locked->insert_from_json(world, e, json::parse(R"({"type":"locked"})")));
  EXPECT_TRUE(locked->remove(world, e).has_value());
  EXPECT_FALSE(world.has<Locked>(e));

  const auto* bounds = registry.lookup("bounds");
  ASSERT_TRUE(bounds->insert_from_json(world, e, json::parse(R"({"type":"bounds","size":[2,2]})")));
  ASSERT_TRUE(bounds->set_from_json(world, e, json::parse(R"({"type":"bounds","size":[4,4]})")));
  // A width of 4 centred on the origin ends at 2; the first box would have ended at 1.
  EXPECT_EQ(world.get<BoundingBox>(e)->max_x, 2);
}

TEST_F(CoreFactories, ZLayerAndOrder) {
  struct Case {
    bool back, overlay;
    std::uint8_t layer;
  };
  // With neither marker the layer is the middle one, 1. If both are present, overlay wins over
  // back.
  for (const auto& c : {Case{false, false, 1}, Case{true, false, 0}, Case{false, true, 2}, Case{true, true, 2}}) {
    const Entity e = world.spawn_empty_entity();
    if (c.back) world.insert(e, BackLayer{});
    if (c.overlay) world.insert(e, OverlayLayer{});
    // The entity has no ZIndex yet, so the sync has to create it; the next line reads it without a
    // null check.
    sync_z_layer(world, e);
    EXPECT_EQ(world.get<ZIndex>(e)->layer, c.layer);
  }
  const Entity e = world.spawn_empty_entity();
  world.insert(e, ZIndex{4, 1});
  world.insert(e, OverlayLayer{});
  // The inserts above have marked changes already. Clearing the tracker makes sure that what is
  // found afterwards comes from the sync.
  world.tracker() = {};
  sync_z_layer(world, e);
  // The first number is kept and only the layer is rewritten, from 1 to 2.
  EXPECT_EQ(*world.get<ZIndex>(e), (ZIndex{4, 2}));
  EXPECT_TRUE(world.tracker().tracker_set_for_type(ecs::component_id<ZIndex>())->contains(e));

  set_z_order(world, e, 3);
  EXPECT_EQ(world.get<ZOrder>(e)->value, 3u);
  // Cleared again, so that the repeated call with 3 is measured alone.
  world.tracker() = {};
  set_z_order(world, e, 3);
  EXPECT_TRUE(world.tracker().change_tracker_is_clean()) << "an equal value changes nothing";
  set_z_order(world, e, 9);
  EXPECT_EQ(world.get<ZOrder>(e)->value, 9u);
  // The tracker was still clean before the call with 9, so this mark can only come from that call.
  EXPECT_TRUE(world.tracker().changed.contains(e));
}

TEST_F(CoreFactories, TableCellWithLiveGroup) {
  const Entity group = world.spawn_empty_entity();
  const Entity cell = world.spawn_empty_entity();
  // The answer needs both components on the cell and a group that is still alive. They are added
  // one at a time, so each condition is seen to matter.
  EXPECT_FALSE(is_table_cell_with_live_group(world, cell));
  world.insert(cell, GroupMember{group});
  EXPECT_FALSE(is_table_cell_with_live_group(world, cell)) << "no table-cell component";
  world.insert(cell, TableCellMeta{1, 2});
  EXPECT_TRUE(is_table_cell_with_live_group(world, cell));
  // Only the group is touched here; the test removes nothing from the cell itself, and the answer
  // still turns false.
  world.world_despawn(group);
  EXPECT_FALSE(is_table_cell_with_live_group(world, cell));
}

}  // namespace
}  // namespace tarvel::core
