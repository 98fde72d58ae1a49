/*
 * Runs world commands against a small in-memory world and checks what they change, what they
 * refuse and how they are undone. A command that carries shared ids is first localized, which
 * swaps those ids for the world's own entities, and is then applied to the registry and world held
 * by the fixture. Failure and undo tests snapshot the world as JSON before and after, so a stray
 * side effect shows up even when the returned result looks right. Batches depend on order:
 * entities for the spawns are reserved before the first command is localized.
 */
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/utils/json_equal.hpp"
#include "test_factory.hpp"
#include "world_snapshot.hpp"

namespace tarvel::core {
namespace {

using nlohmann::json;
using WC = WorldCommand;
using testing::make_test_factory;
using testing::world_snapshot;

// Base of the shared ids in the localization tests. The JSON texts spell the same ids in decimal:
// 4294967301 is this plus 5, 4294967303 is plus 7 and 4294967396 is plus 100.
constexpr std::uint64_t k2p32 = std::uint64_t{1} << 32;

// GoogleTest builds a new fixture for each test, so entities, id bindings and the hook counter
// never carry over from one test to the next.
class Apply : public ::testing::Test {
 protected:
  Apply() {
    // The factory keeps the address of shape_changed, which is already initialised here because
    // members are set up before the constructor body runs.
    registry.register_component_factory(make_test_factory({.key = "shape",
                                                           .element_type = "shape",
                                                           .order = 4,
                                                           .on_changed_calls = &shape_changed}));
    // Linking makes "line" responsible for the geometry component, so a spawn list holding both
    // drops the separate geometry entry.
    registry.register_component_factory(make_test_factory({.key = "line", .linked = {"line.element.geometry"}}));
    registry.register_component_factory(make_test_factory({.key = "line.element.geometry", .order = 100}));
    // The refs are dotted paths to the fields that hold entity ids. Localization uses them to find
    // what to rewrite, whether the field is a bare id or an array that starts with one.
    registry.register_component_factory(
        make_test_factory({.key = "line.binding", .order = 120, .refs = {"start.target", "end.target"}}));
    // A known type that refuses its payload, which lets a test fail a command past the type
    // lookup.
    registry.register_component_factory(make_test_factory({.key = "picky", .reject_with = "picky says no"}));
  }

  ApplyResult apply(const WorldCommand& c) { return apply_world_command_core(registry, world, c); }
  json snap() { return world_snapshot(registry, world); }
  // Malformed text throws here, so a typo in a test's JSON stops that test instead of reaching the
  // command under test.
  static json j(const std::string& text) { return json::parse(text); }

  // Comes with the built-in components, such as bounds, parent, locked and entity_type, which the
  // tests use without registering them.
  ComponentRegistry registry = component_registry_new();
  World world;
  int shape_changed = 0;
};

TEST_F(Apply, ErrorsLeaveTheWorldAsItWas) {
  const Entity e = world.spawn_empty_entity();
  // The entity needs real components first, otherwise a failed command that wiped or replaced
  // something would leave no visible difference.
  ASSERT_TRUE(apply(WC::Spawn{e.to_bits(), {j(R"({"type":"parent","entity":8589934593})"),
                                            j(R"({"type":"bounds","size":[2,2]})"),
                                            j(R"({"type":"entity_type","entity_type":"shape"})")}}));
  // Never spawned, so inserting on it fails. The expected message prints it as 40v1, index then
  // generation.
  const Entity dead(40, 1);
  struct Case {
    WorldCommand command;
    ApplyError error;
  };
  // The failures come at different stages: reading the type, looking it up, reading fields and
  // inserting. A null component, a numeric type and a bare 3 all read as a missing type. Changing
  // entity_type through SetComponent gives the same "remove not supported" as removing it.
  const Case cases[] = {
      {WC::SetComponent{e.to_bits(), j(R"({"x":1})")}, ApplyError::parse_error("Missing 'type' field")},
      {WC::SetComponent{e.to_bits(), json(nullptr)}, ApplyError::parse_error("Missing 'type' field")},
      {WC::SetComponent{e.to_bits(), j(R"({"type":"nope"})")}, ApplyError::unknown_type("nope")},
      {WC::AddComponent{e.to_bits(), j(R"({"type":7})")}, ApplyError::parse_error("Missing 'type' field")},
      {WC::AddComponent{e.to_bits(), j(R"({"type":"nope"})")}, ApplyError::unknown_type("nope")},
      {WC::RemoveComponent{e.to_bits(), "nope"}, ApplyError::unknown_type("nope")},
      {WC::RemoveComponent{e.to_bits(), "entity_type"}, ApplyError::parse_error("remove not supported")},
      {WC::SetComponent{e.to_bits(), j(R"({"type":"entity_type","entity_type":"frame"})")},
       ApplyError::parse_error("remove not supported")},
      {WC::SetComponent{e.to_bits(), j(R"({"type":"parent"})")}, ApplyError::parse_error("Missing 'entity' field")},
      {WC::AddComponent{dead.to_bits(), j(R"({"type":"group"})")},
       ApplyError::parse_error("Failed to insert group: EntityNotFound(Entity(40v1))")},
      {WC::SetComponent{e.to_bits(), j(R"({"type":"picky"})")}, ApplyError::parse_error("picky says no")},
      // A failing spawn on a live entity puts back what it had replaced.
      {WC::Spawn{e.to_bits(), {j(R"({"type":"bounds","size":[8,8]})"), j(R"({"type":"locked"})"),
                               j(R"({"type":"parent","entity":1})")}},
       ApplyError::parse_error("Missing 'entity' field")},
      {WC::Spawn{e.to_bits(), {j(R"({"type":"bounds","size":[8,8]})"), j(R"({"type":"nope"})")}},
       ApplyError::unknown_type("nope")},
      {WC::Spawn{e.to_bits(), {j(R"({"type":"locked"})"), j("3")}}, ApplyError::parse_error("Missing 'type' field")},
      // A failing spawn of a new entity leaves no entity behind.
      {WC::Spawn{Entity(9, 3).to_bits(), {j(R"({"type":"bounds","size":[8,8]})"), j(R"({"type":"picky"})")}},
       ApplyError::parse_error("picky says no")},
  };
  // Taken once for the whole table. Since no case may change the world, each one starts from this
  // same state.
  const json before = snap();
  for (const auto& c : cases) {
    const std::string text = world_command_to_json_value(c.command).dump();
    const auto r = apply(c.command);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error(), c.error) << text << " gave " << r.error().debug_string();
    EXPECT_TRUE(utils::json_strict_equal(snap(), before)) << text << " half-applied: " << snap().dump();
  }
  EXPECT_EQ(ApplyError::unknown_type("nope").debug_string(), R"(UnknownType("nope"))");
  EXPECT_EQ(ApplyError::parse_error("Missing 'type' field").debug_string(), R"(ParseError("Missing 'type' field"))");
}

TEST_F(Apply, DespawnOfDeadEntitySucceedsWithoutEffect) {
  const Entity e = world.spawn_empty_entity();
  // Kills the entity directly, so the command below meets an id that was once valid and is now
  // stale.
  world.world_despawn(e);
  const json before = snap();
  EXPECT_TRUE(apply(WC::Despawn{e.to_bits()}).has_value());
  EXPECT_TRUE(utils::json_strict_equal(snap(), before));
}

TEST_F(Apply, SpawnInsertOrder) {
  // From this input, entity_type and transform move to the front and parent to the end, while
  // locked, group, line and the typeless entry keep their relative order. Eight entries go in and
  // seven come out.
  const std::vector<utils::JsonBox> list = {
      j(R"({"type":"parent","entity":4294967296})"), j(R"({"type":"locked"})"),
      j(R"({"type":"line.element.geometry"})"),      j(R"({"type":"group"})"),
      j(R"({"type":"line"})"),                       j(R"({"x":1})"),
      j(R"({"type":"transform"})"),                  j(R"({"type":"entity_type","entity_type":"line"})"),
  };
  std::vector<std::string> order;
  // The typeless entry shows up as "?", which proves that ordering keeps it rather than hiding it,
  // so the spawn can still reject it. The list holds objects because value() throws on other JSON
  // kinds.
  for (const json* c : spawn_insert_order(registry, list)) order.push_back(c->value("type", std::string("?")));
  EXPECT_EQ(order, (std::vector<std::string>{"entity_type", "transform", "locked", "group", "line", "?", "parent"}))
      << "stable by apply order; the linked geometry is produced by \"line\" itself";
}

TEST_F(Apply, SpawnOfLiveEntityKeepsUnlistedComponentsAndTellsOldParent) {
  const Entity parent = world.spawn_empty_entity();
  ASSERT_TRUE(apply(WC::Spawn{parent.to_bits(), {j(R"({"type":"shape"})")}}));
  const Entity e = world.spawn_empty_entity();
  ASSERT_TRUE(apply(WC::Spawn{e.to_bits(), {json{{"type", "parent"}, {"entity", parent.to_bits()}},
                                            j(R"({"type":"locked"})"), j(R"({"type":"bounds","size":[2,2]})")}}));
  // Clears whatever the setup spawns counted, leaving the next command's calls alone in the
  // counter.
  shape_changed = 0;
  // Lists neither a parent nor a shape, so the single hook call expected below can only come from
  // the parent the entity already had.
  ASSERT_TRUE(apply(WC::Spawn{e.to_bits(), {j(R"({"type":"bounds","size":[4,4]})")}}));
  EXPECT_TRUE(world.has<Locked>(e));
  EXPECT_TRUE(world.has<Parent>(e));
  // Width 4 centred on zero ends at x = 2, so this also shows that the new bounds replaced the old
  // ones.
  EXPECT_EQ(world.get<BoundingBox>(e)->max_x, 2);
  EXPECT_EQ(shape_changed, 1) << "every factory's on_changed runs for the old parent";
}

TEST_F(Apply, ChangeHooksFollowTheTouchedKeys) {
  // Stays bare throughout, because the commands are never applied. The hooks go by the types named
  // in the command, so removing a shape the entity never had still counts once.
  const Entity e = world.spawn_empty_entity();
  struct Case {
    WorldCommand command;
    int calls;
  };
  // The spawn names shape twice and gets two calls, as repeats are not merged. Its locked and
  // typeless entries add nothing to this counter, and neither does a numeric type or a despawn.
  const Case cases[] = {
      {WC::Spawn{e.to_bits(), {j(R"({"type":"shape"})"), j(R"({"type":"locked"})"), j(R"({"type":"shape"})"),
                               j(R"({"x":1})")}},
       2},
      {WC::SetComponent{e.to_bits(), j(R"({"type":"shape"})")}, 1},
      {WC::AddComponent{e.to_bits(), j(R"({"type":5})")}, 0},
      {WC::RemoveComponent{e.to_bits(), "shape"}, 1},
      {WC::Despawn{e.to_bits()}, 0},
  };
  for (const auto& c : cases) {
    shape_changed = 0;
    run_component_change_hooks(registry, world, c.command);
    EXPECT_EQ(shape_changed, c.calls) << world_command_to_json_value(c.command).dump();
  }
}

TEST_F(Apply, LocalizeBatchBindsSpawnsBeforeReferences) {
  // The first command uses ids 5 and 7 before the spawns that create them, and the last refers to
  // id 100, which no command spawns.
  const std::vector<WorldCommand> batch = {
      WC::AddComponent{k2p32 + 5, j(R"({"type":"parent","entity":4294967303})")},
      WC::Spawn{k2p32 + 7, {j(R"({"type":"bounds","size":[1,1]})")}},
      WC::Spawn{k2p32 + 5, {j(R"({"type":"group.member","group":4294967396})")}},
  };
  // Must come before the loop: it binds 5 and 7 up front, so the first command's parent reference
  // resolves to the entity that the later spawn fills.
  reserve_spawn_entities(world, batch);
  const Entity seven = *world.resolve_entity(k2p32 + 7);
  const Entity five = *world.resolve_entity(k2p32 + 5);
  std::vector<WorldCommand> local;
  for (const auto& c : batch) {
    auto l = localize_world_command(world, registry, c);
    ASSERT_TRUE(l.has_value());
    local.push_back(std::move(*l));
  }
  EXPECT_EQ(local[0], WorldCommand(WC::AddComponent{five.to_bits(), json{{"type", "parent"}, {"entity", seven.to_bits()}}}));
  const Entity placeholder = *world.resolve_entity(k2p32 + 100);
  EXPECT_TRUE(world.pending().contains(placeholder)) << "an id nothing spawns gets a pending placeholder";
  // One pending entry means that 5 and 7 were bound by their spawns and did not become
  // placeholders.
  EXPECT_EQ(world.pending().size(), 1u);
  // Applied in batch order, so entity five receives its parent before its own spawn runs. The
  // parent survives because a spawn keeps components it does not list, as the next check confirms.
  for (const auto& c : local) ASSERT_TRUE(apply(c).has_value());
  EXPECT_EQ(world.get<Parent>(five)->entity, seven);
  EXPECT_EQ(world.get<GroupMember>(five)->group, placeholder);

  // An unknown id is treated differently as a target than as a reference: despawn, remove and set
  // on it yield no command, whereas the unknown group above got a placeholder.
  EXPECT_FALSE(localize_world_command(world, registry, WC::Despawn{k2p32 + 999}).has_value());
  EXPECT_FALSE(localize_world_command(world, registry, WC::RemoveComponent{k2p32 + 999, "locked"}).has_value());
  EXPECT_FALSE(localize_world_command(world, registry, WC::SetComponent{k2p32 + 999, j("{}")}).has_value());
  // No factory describes "zz", so nothing marks its entity field as a reference and the 5 passes
  // through untouched.
  const auto unknown = localize_world_command(world, registry, WC::AddComponent{k2p32 + 7, j(R"({"type":"zz","entity":5})")});
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->as<WC::AddComponent>()->component.get(), j(R"({"type":"zz","entity":5})"));
  // Covers both reference forms. In the array form the id is replaced and the "a" beside it stays.
  const auto binding = localize_world_command(
      world, registry, WC::SetComponent{k2p32 + 7, j(R"({"type":"line.binding","start":{"target":4294967301},"end":{"target":[4294967303,"a"]}})")});
  EXPECT_TRUE(utils::json_strict_equal(
      binding->as<WC::SetComponent>()->component.get(),
      json{{"type", "line.binding"}, {"start", {{"target", five.to_bits()}}}, {"end", {{"target", {seven.to_bits(), "a"}}}}}));
}

// Every kind localized in place: the entity becomes the bound one and reference fields are
// rewritten inside the command's own components.
TEST_F(Apply, LocalizeInPlaceRewritesEveryKind) {
  // A spawn with no components is enough to bind the id.
  const std::vector<WorldCommand> spawn = {WC::Spawn{k2p32 + 7, {}}};
  reserve_spawn_entities(world, spawn);
  const Entity seven = *world.resolve_entity(k2p32 + 7);
  const std::uint64_t bits = seven.to_bits();
  const json binding = j(R"({"type":"line.binding","start":{"target":4294967303},"end":{"target":[4294967303,"a"]}})");
  const json local_binding{{"type", "line.binding"}, {"start", {{"target", bits}}}, {"end", {{"target", {bits, "a"}}}}};
  struct Case {
    WorldCommand stable;
    WorldCommand local;
  };
  // The "zz" case carries the bound id's exact number in its target field and must keep it, while
  // the command's own entity is still rewritten.
  const Case cases[] = {
      {WC::Spawn{k2p32 + 7, {binding, j(R"({"type":"bounds","size":[1,1]})")}},
       WC::Spawn{bits, {local_binding, j(R"({"type":"bounds","size":[1,1]})")}}},
      {WC::AddComponent{k2p32 + 7, binding}, WC::AddComponent{bits, local_binding}},
      {WC::SetComponent{k2p32 + 7, binding}, WC::SetComponent{bits, local_binding}},
      {WC::SetComponent{k2p32 + 7, j(R"({"type":"zz","target":4294967303})")},
       WC::SetComponent{bits, j(R"({"type":"zz","target":4294967303})")}},
      {WC::RemoveComponent{k2p32 + 7, "line.binding"}, WC::RemoveComponent{bits, "line.binding"}},
      {WC::Despawn{k2p32 + 7}, WC::Despawn{bits}},
  };
  for (const auto& c : cases) {
    // Passes a copy that may be rewritten in place, which leaves c.stable intact for the failure
    // message.
    const auto local = localize_world_command(world, registry, WorldCommand(c.stable));
    ASSERT_TRUE(local.has_value()) << world_command_to_json_value(c.stable).dump();
    EXPECT_EQ(world_command_to_json_value(*local), world_command_to_json_value(c.local));
  }
  // The references all named the bound id, so none of them should have created a placeholder.
  EXPECT_TRUE(world.pending().empty());
}

// A spawn's lent components stay lent unless they hold references, which are localized in a
// copy: the values they were lent from keep their stable ids.
TEST_F(Apply, LocalizingALentSpawnCopiesOnlyWhatItRewrites) {
  const json binding = j(R"({"type":"line.binding","start":{"target":4294967303},"end":{"target":4294967303}})");
  const json bounds = j(R"({"type":"bounds","size":[1,1]})");
  // Nothing is reserved beforehand: localizing this spawn binds id 7 itself, and the binding's
  // references to 7 must resolve to that same entity.
  WC::Spawn lent{k2p32 + 7, {}};
  // A lent box points at the caller's JSON, so binding and bounds have to outlive the commands
  // that borrow them.
  lent.components.push_back(utils::JsonBox::lent(binding));
  lent.components.push_back(utils::JsonBox::lent(bounds));
  const auto local = localize_world_command(world, registry, WorldCommand(std::move(lent)));
  ASSERT_TRUE(local.has_value());
  const auto& components = local->as<WC::Spawn>()->components;
  const std::uint64_t bits = world.resolve_entity(k2p32 + 7)->to_bits();
  EXPECT_EQ(components[0].get()["start"]["target"], bits);
  // Compares addresses, not values, because an equal copy would defeat the purpose of lending.
  EXPECT_EQ(&components[1].get(), &bounds);
  EXPECT_EQ(binding["start"]["target"], k2p32 + 7);
  ASSERT_TRUE(apply(*local));
  EXPECT_NE(world.get<BoundingBox>(*world.resolve_entity(k2p32 + 7)), nullptr);
}

// apply -> inverse -> apply: the inverse restores the world's component JSON
// exactly and the second apply gives the same world as the first.
TEST_F(Apply, InverseRestoresTheWorld) {
  // Hides the fixture's snap() for the rest of this test, so the comparisons below use the
  // three-argument form.
  const auto snap = [this] { return world_snapshot(registry, world, false); };
  const Entity a = world.spawn_empty_entity();
  const Entity b = world.spawn_empty_entity();
  ASSERT_TRUE(apply(WC::Spawn{a.to_bits(), {j(R"({"type":"entity_type","entity_type":"shape"})"),
                                            j(R"({"type":"bounds","min":[0,0],"max":[3,3]})"),
                                            j(R"({"type":"shape","fill":"#fff"})"), j(R"({"type":"locked"})")}}));
  ASSERT_TRUE(apply(WC::AddComponent{a.to_bits(), j(R"({"type":"transform","position":[1,2]})")}));
  const Entity fresh = world.spawn_empty_entity();
  const std::string ab = std::to_string(a.to_bits());
  // Covers both sides of most kinds: spawning a new, an empty and a filled entity, despawning a
  // live and a never spawned one, adding a new and an already present component, and removing a
  // present and an absent one.
  const std::vector<WorldCommand> commands = {
      WC::Spawn{Entity(20, 4).to_bits(), {j(R"({"type":"group"})"), j(R"({"type":"bounds","size":[1,1]})")}},
      WC::Spawn{fresh.to_bits(), {j(R"({"type":"shape"})")}},
      WC::Spawn{a.to_bits(), {j(R"({"type":"bounds","size":[9,9]})"), j(R"({"type":"line"})"),
                              j(R"({"type":"group.members","members":[)" + std::string(ab) + "]}")}},
      WC::Despawn{a.to_bits()},
      WC::Despawn{Entity(30, 1).to_bits()},
      WC::AddComponent{b.to_bits(), j(R"({"type":"parent","entity":)" + ab + "}")},
      WC::AddComponent{a.to_bits(), j(R"({"type":"locked"})")},
      WC::SetComponent{a.to_bits(), j(R"({"type":"shape","fill":"#000","w":1.0})")},
      WC::SetComponent{a.to_bits(), j(R"({"type":"transform","position":[5,5],"rotation":1})")},
      WC::RemoveComponent{a.to_bits(), "locked"},
      WC::RemoveComponent{b.to_bits(), "group"},
  };
  for (const auto& c : commands) {
    const std::string text = world_command_to_json_value(c).dump();
    const json before = snap();
    auto inverse = apply_world_command_with_inverse(registry, world, c);
    ASSERT_TRUE(inverse.has_value()) << text << ": " << inverse.error().debug_string();
    const json after = snap();
    // The inverse is a list applied front to back. After the despawn of a, it has to bring the
    // entity back under the same bits, since later commands still address it.
    for (const auto& undo : *inverse) ASSERT_TRUE(apply(undo).has_value()) << world_command_to_json_value(undo).dump();
    EXPECT_TRUE(utils::json_strict_equal(snap(), before)) << text << "\nbefore " << before.dump() << "\nundone "
                                                          << snap().dump();
    // The inverse's JSON reads back into the same commands.
    const auto reread = world_commands_from_json(world_commands_to_json(*inverse));
    ASSERT_TRUE(reread.has_value());
    EXPECT_EQ(*reread, *inverse);
    // Redoes the original command from the restored state, which catches an inverse that looks
    // right in the snapshot but leaves something behind that changes the next apply.
    ASSERT_TRUE(apply(c).has_value()) << text;
    EXPECT_TRUE(utils::json_strict_equal(snap(), after)) << text;
    // Undoes the second apply too, so each command starts from the setup state. Otherwise the
    // commands after the despawn of a would fail on a missing entity.
    for (const auto& undo : *inverse) ASSERT_TRUE(apply(undo).has_value());
  }
}

}  // namespace
}  // namespace tarvel::core
