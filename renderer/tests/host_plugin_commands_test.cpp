/*
 * Checks how a change to an entity's components becomes a commit. A patch runs through
 * apply_plugin_command, the components before and after are compared, and the differences leave as
 * a world_commit event with forward and inverse commands and document ops, while the undo stack
 * keeps a record. The fixture drives that whole path through a host with a patching plugin and a
 * settable owner lookup. Other tests call build_commit_actions on hand-made or seeded snapshots
 * and compare its JSON with the same commands and ops built by other functions. Several tests pin
 * whether a commit names raw entity bits or stable ids.
 */
#include <random>

#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "tarvel/core/client_ids.hpp"
#include "tarvel/core/commit_entities.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/plugin_commands.hpp"
#include "tarvel/renderer/host/selection.hpp"

namespace tarvel::renderer {
namespace {

using nlohmann::json;

// Patches boxes: "x" moves them, "lock" adds the lock marker and drops the
// serialized-transform marker, "size" grows their owner's box.
class PatchDescriptor : public scene::IdDescriptor {
 public:
  PatchDescriptor() : IdDescriptor("patch") {}
  // The keys of the patch are independent, and an empty patch changes nothing. "x" requires a
  // Transform on the entity and "size" a box on the owner. "size" adds 1 for each entity in the
  // list, so two children grow the owner from 10 to 12.
  void apply_props(core::World& world, std::span<const Entity> entities, const json& patch) const override {
    for (Entity e : entities) {
      if (patch.contains("x")) world.get_mut<core::Transform>(e)->x = patch["x"].get<float>();
      if (patch.contains("lock")) {
        (void)world.insert(e, core::Locked{});
        (void)world.remove<core::SerializeTransform>(e);
      }
      if (patch.contains("size") && owner) world.get_mut<core::BoundingBox>(*owner)->max_x += 1.0f;
    }
  }
  mutable std::optional<Entity> owner;
};

// Reports one fixed owner for every entity but itself and counts child notices.
class OwnerFactory : public core::ComponentFactory {
 public:
  std::string_view component_key() const override { return "test.owner"; }
  core::ApplyResult insert_from_json(core::World&, Entity, const json&) const override { return {}; }
  core::ApplyResult remove(core::World&, Entity) const override { return {}; }
  core::ApplyResult set_from_json(core::World&, Entity, const json&) const override { return {}; }
  std::optional<json> to_json(const core::World&, Entity) const override { return std::nullopt; }
  std::optional<json> to_element_json(const core::World&, Entity) const override { return std::nullopt; }
  // The owner itself gets no owner, which keeps it from being reported as its own. While owner is
  // unset, as after construction, nobody has one.
  std::optional<Entity> owner_entity(const core::World&, Entity e) const override {
    return owner && *owner != e ? owner : std::nullopt;
  }
  void sync_owner_from_child(core::World&, Entity o, Entity child) const override { notices.emplace_back(o, child); }
  std::optional<Entity> owner;
  mutable std::vector<std::pair<Entity, Entity>> notices;
};

class HostPluginCommands : public ::testing::Test {
 protected:
  // The raw pointer is taken before the move: the host's registry then owns the factory, and tests
  // reach it through owners to switch the owner on.
  HostPluginCommands() {
    auto factory = std::make_unique<OwnerFactory>();
    owners = factory.get();
    host.plugin_set()->components.register_component_factory(std::move(factory));
    host.event_callback = [this](HostEvent e) { delivered.push_back(std::move(e)); };
  }
  std::vector<json> commits() const {
    std::vector<json> out;
    for (const auto& e : delivered)
      if (e.name == "world_commit") out.push_back(e.payload->get());
    return out;
  }
  std::vector<std::string> forward_kinds(const json& action, const char* list = "forward") const {
    std::vector<std::string> kinds;
    for (const auto& c : action[list]) kinds.push_back(c["type"].get<std::string>());
    return kinds;
  }
  Entity box(float x = 0) { return testing::spawn_box(host.world, core::Transform{x, 0, 1, 1, 0}, core::BoundingBox{0, 0, 10, 10}); }

  // Runs while owned_host is being initialised, so it may touch just the members declared above
  // it, parts and patcher.
  scene::PluginSet patched_set() {
    scene::PluginSet set = testing::default_set_with_box(parts);
    auto patch = std::make_unique<PatchDescriptor>();
    patcher = patch.get();
    scene::register_plugin(set, std::move(patch));
    return set;
  }

  testing::HostParts parts;
  // Must stay above owned_host: patched_set assigns it during that initialiser, and a later =
  // nullptr would wipe the value again.
  PatchDescriptor* patcher = nullptr;
  std::unique_ptr<CanvasHost> owned_host = create_canvas_host(patched_set());
  CanvasHost& host = *owned_host;
  OwnerFactory* owners = nullptr;
  std::vector<HostEvent> delivered;
};

TEST_F(HostPluginCommands, OneChangedFieldIsOneSetWithItsDocumentOps) {
  const Entity e = box();
  const std::vector<Entity> list{e};
  apply_plugin_command(host, "patch", list, json{{"x", 7.0}});
  const auto all = commits();
  ASSERT_EQ(all.size(), 1u);
  ASSERT_EQ(all[0]["actions"].size(), 1u);
  const json& action = all[0]["actions"][0];
  EXPECT_EQ(forward_kinds(action), std::vector<std::string>{"set_component"});
  EXPECT_EQ(forward_kinds(action, "inverse"), std::vector<std::string>{"set_component"});
  // position[0] is x: the patch sets 7 and the inverse keeps the 0 the box was spawned with.
  EXPECT_EQ(action["forward"][0]["component"]["position"][0], 7.0);
  EXPECT_EQ(action["inverse"][0]["component"]["position"][0], 0.0);
  // The document ops leave with the commit; the undo record keeps both directions.
  EXPECT_NE(all[0]["ops"].dump().find("7.0"), std::string::npos) << all[0].dump();
  ASSERT_EQ(host.undo_stack.size(), 1u);
  // The record holds a list of actions; the first is the one just committed. Its inverse ops must
  // carry the old 0.0 and nowhere the new 7.0.
  const json& recorded = host.undo_stack.back().get().at(0);
  EXPECT_EQ(recorded.at("ops"), all[0]["ops"]);
  EXPECT_NE(recorded.at("inverse_ops").dump().find("0.0"), std::string::npos) << recorded.dump();
  EXPECT_EQ(recorded.at("inverse_ops").dump().find("7.0"), std::string::npos) << recorded.dump();
}

// The patch adds one marker and removes another, so there are two commands of different kinds.
// Undo runs them backwards with each kind flipped; once inv is reversed, entry i of both lists
// concerns the same component.
TEST_F(HostPluginCommands, AddAndRemoveInvertInTheOppositeOrder) {
  const Entity e = box();
  const std::vector<Entity> list{e};
  apply_plugin_command(host, "patch", list, json{{"lock", true}});
  const auto all = commits();
  ASSERT_EQ(all.size(), 1u);
  const json& action = all[0]["actions"][0];
  auto fwd = forward_kinds(action);
  auto inv = forward_kinds(action, "inverse");
  ASSERT_EQ(fwd.size(), 2u) << action.dump();
  std::ranges::reverse(inv);
  for (std::size_t i = 0; i < fwd.size(); ++i)
    EXPECT_EQ(inv[i], fwd[i] == "add_component" ? "remove_component" : "add_component");
}

TEST_F(HostPluginCommands, NoChangeNoCommitButTheToolbarStillShows) {
  const Entity e = box();
  select_entity(host, e);
  delivered.clear();
  const std::vector<Entity> list{e};
  // An empty object is still a valid patch: nothing differs, so there is no commit, but the
  // selected box gets its toolbar back as the last event.
  apply_plugin_command(host, "patch", list, json::object());
  EXPECT_TRUE(commits().empty());
  ASSERT_FALSE(delivered.empty());
  EXPECT_EQ(delivered.back().name, "selection");
  EXPECT_EQ(delivered.back().payload->get()["reason"], "toolbar_show");
}

// The empty entity has no components from which a plugin could be found, and "nobody" is not
// registered. redraw_requested is cleared first so that a true value could come only from the
// command.
TEST_F(HostPluginCommands, UnknownPluginAndNoOwningPluginChangesNothing) {
  const Entity bare = host.world.spawn_empty_entity();
  const std::vector<Entity> list{bare};
  host.redraw_requested = false;
  apply_plugin_command(host, "nobody", list, json{{"x", 1.0}});
  EXPECT_TRUE(delivered.empty());
  EXPECT_FALSE(host.redraw_requested);
}

// Two children of one owner: the owner is diffed once, so undo restores it
// from its state before the whole command.
TEST_F(HostPluginCommands, SharedOwnerIsCommittedOnce) {
  const Entity frame = box(100);
  const Entity a = box();
  const Entity b = box();
  // Both the descriptor and the factory must know the owner: the one grows it, the other tells the
  // host to compare it too.
  owners->owner = frame;
  patcher->owner = frame;
  const std::vector<Entity> list{a, b};
  apply_plugin_command(host, "patch", list, json{{"size", true}});
  const auto all = commits();
  ASSERT_EQ(all.size(), 1u);
  ASSERT_EQ(all[0]["actions"].size(), 1u);
  const json& action = all[0]["actions"][0];
  EXPECT_EQ(action["forward"][0]["entity"], core::stable_id_or_entity_bits(host.world, frame));
  // The owner went from 10 to 12 in two steps. A comparison per child would give the second an old
  // value of 11, and undo would stop short.
  EXPECT_EQ(action["inverse"][0]["component"]["max"][0], 10.0) << action.dump();
  EXPECT_EQ(owners->notices, (std::vector<std::pair<Entity, Entity>>{{frame, a}, {frame, b}}));
}

TEST_F(HostPluginCommands, EntityUpdateFromAnEmptySnapshotAddsEverything) {
  const Entity e = box();
  commit_entity_update(host, e, {});
  flush_host_events(host);
  const auto all = commits();
  ASSERT_EQ(all.size(), 1u);
  const auto kinds = forward_kinds(all[0]["actions"][0]);
  ASSERT_FALSE(kinds.empty());
  for (const auto& k : kinds) EXPECT_EQ(k, "add_component");
  EXPECT_EQ(kinds.size(), entity_component_snapshot(host, e)->size());
}

TEST(ComponentsByType, LaterOfOneTypeWinsAndUntypedAreLeftOut) {
  // The second entry has no type and the third a numeric one, so both are dropped; the last "a"
  // replaces the first and leaves v at 4.
  const std::vector<json> list{json{{"type", "a"}, {"v", 1}}, json{{"v", 2}}, json{{"type", 3}},
                               json{{"type", "a"}, {"v", 4}}};
  const auto snapshot = components_by_type(list);
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(snapshot.at("a")["v"], 4);
}

// The commands are written straight to JSON: they must read as world_command_to_json writes
// the same commands, inverse reversed, and the ops as the plain diff gives them.
TEST(CommitActions, AreTheCommandsJsonOfEachChangedComponentInKeyOrder) {
  using WC = core::WorldCommand;
  const core::ComponentRegistry registry;
  core::World world;
  const Entity e = world.spawn_empty_entity();
  const std::uint64_t bits = e.to_bits();
  // One component of each sort: "a" changes, "gone" is removed, "new" appears below and "same"
  // must produce no command.
  const ComponentSnapshot before{{"a", {{"type", "a"}, {"v", 1}}},
                                 {"gone", {{"type", "gone"}, {"v", 2}}},
                                 {"same", {{"type", "same"}, {"v", 3}}}};
  const ComponentSnapshot after{{"a", {{"type", "a"}, {"v", 5}}},
                                {"new", {{"type", "new"}, {"w", true}}},
                                {"same", {{"type", "same"}, {"v", 3}}}};
  const auto action = build_commit_actions(registry, bits, before, after);
  ASSERT_TRUE(action);
  // Forward runs through the keys of both snapshots together in sorted order: a, gone, new. The
  // inverse below runs new, gone, a.
  const json forward = json::array({core::world_command_to_json_value(WC::SetComponent{bits, after.at("a")}),
                                    core::world_command_to_json_value(WC::RemoveComponent{bits, "gone"}),
                                    core::world_command_to_json_value(WC::AddComponent{bits, after.at("new")})});
  const json inverse = json::array({core::world_command_to_json_value(WC::RemoveComponent{bits, "new"}),
                                    core::world_command_to_json_value(WC::AddComponent{bits, before.at("gone")}),
                                    core::world_command_to_json_value(WC::SetComponent{bits, before.at("a")})});
  // Text is compared because JSON equality would take 1 and 1.0 for the same value.
  EXPECT_EQ(action->at("forward").dump(), forward.dump());
  EXPECT_EQ(action->at("inverse").dump(), inverse.dump());
  EXPECT_EQ(action->at("ops"),
            core::yrs_mutations_to_json(core::yrs_map::diff_components_to_yrs_mutations_plain(bits, before, after, &registry)));
  EXPECT_EQ(action->at("inverse_ops"),
            core::yrs_mutations_to_json(core::yrs_map::diff_components_to_yrs_mutations_plain(bits, after, before, &registry)));
  EXPECT_FALSE(build_commit_actions(registry, bits, before, before)) << "nothing changed";
  // Without undo writes the rest is the same.
  auto without = build_commit_actions(registry, bits, before, after, InverseOps::no);
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->contains("inverse_ops"));
  json with = *action;
  with.erase("inverse_ops");
  EXPECT_EQ(without->dump(), with.dump());
}

// A component whose "target" names another entity.
class RefFactory : public OwnerFactory {
 public:
  std::string_view component_key() const override { return "ref"; }
  // The returned span points into kFields, whose static storage keeps it valid after the call.
  std::span<const std::string_view> entity_ref_fields() const override { return kFields; }
  static constexpr std::string_view kFields[] = {"target"};
};

// Seeded snapshots of components with and without references: a commit built with the stable
// id is the one the host's rewrite of the bits gives, whenever no component holds a reference;
// with one it is left to the rewrite.
TEST(CommitActions, WrittenWithTheStableIdAreTheBitsRewritten) {
  core::ComponentRegistry registry;
  registry.register_component_factory(std::make_unique<RefFactory>());
  core::World world;
  const Entity bound = world.spawn_empty_entity();
  world.bind_stable_id((std::uint64_t{1} << 32) + 7, bound);
  const Entity other = world.spawn_empty_entity();
  world.bind_stable_id((std::uint64_t{1} << 32) + 8, other);
  const Entity unbound = world.spawn_empty_entity();
  // A fixed seed: the same snapshots come up on each run, so a round number in a failure can be
  // reproduced.
  std::mt19937 rng(20261218);
  const std::vector<std::string> keys{"a", "b", "ref", "shape"};
  const auto value = [&]() -> json {
    switch (rng() % 4) {
      case 0: return static_cast<int>(rng() % 3);
      case 1: return static_cast<double>(rng() % 3) + 0.5;
      case 2: return json::array({rng() % 2, 1.0});
      default: return "v" + std::to_string(rng() % 2);
    }
  };
  // Leaves out about a third of the components, which yields additions and removals. When present,
  // "ref" points at other by its raw bits, the form the rewrite has to replace.
  const auto snapshot = [&] {
    ComponentSnapshot s;
    for (const std::string& key : keys) {
      if (rng() % 3 == 0) continue;
      json c = {{"type", key}};
      for (const char* field : {"x", "y", "z"})
        if (rng() % 2) c[field] = value();
      if (key == "ref") c["target"] = other.to_bits();
      s.emplace(key, std::move(c));
    }
    return s;
  };
  int direct = 0, rewritten = 0;
  for (int round = 0; round < 400; ++round) {
    const Entity e = round % 3 == 0 ? unbound : bound;
    const ComponentSnapshot before = snapshot();
    // About one round in five changes nothing; both builds must then return no action, and the
    // loop moves on.
    const ComponentSnapshot after = rng() % 5 == 0 ? before : snapshot();
    const InverseOps inverse = rng() % 2 ? InverseOps::yes : InverseOps::no;
    const auto plain = build_commit_actions(registry, e.to_bits(), before, after, inverse);
    const bool no_refs = holds_no_entity_refs(registry, before) && holds_no_entity_refs(registry, after);
    EXPECT_EQ(no_refs, !before.contains("ref") && !after.contains("ref"));
    const auto fast = build_commit_actions(registry, world.stable_id_from_entity_bits(e.to_bits()), before, after, inverse);
    ASSERT_EQ(plain.has_value(), fast.has_value()) << round;
    if (!plain) continue;
    // commit_entities_to_stable_ids changes the payload in place; the plain build goes through it,
    // the other is compared as it is.
    json plain_payload = {{"actions", json::array({*plain})}};
    core::commit_entities_to_stable_ids(world, &registry, plain_payload);
    const json fast_payload = {{"actions", json::array({*fast})}};
    if (no_refs) {
      ++direct;
      EXPECT_EQ(fast_payload.dump(), plain_payload.dump()) << round;
    } else if (const auto was = before.find("ref"), now = after.find("ref");
               (was == before.end()) != (now == after.end()) || (was != before.end() && was->second != now->second)) {
      // Reached when the "ref" component is part of the commands, being on one side alone or
      // different on the two. If it is equal on both, no command carries it and the round proves
      // nothing either way.
      ++rewritten;
      EXPECT_NE(fast_payload.dump(), plain_payload.dump()) << "the reference inside is still bits: " << round;
    }
  }
  // Makes sure the random rounds really reached both branches; otherwise the test could pass with
  // nothing compared.
  EXPECT_GT(direct, 20);
  EXPECT_GT(rewritten, 20);
}

// A component kept whole in the document.
class OpaqueFactory : public OwnerFactory {
 public:
  std::string_view component_key() const override { return "opaque"; }
  std::uint8_t storage_mode() const override { return static_cast<std::uint8_t>(core::StorageMode::opaque); }
};

// Seeded snapshots whose components differ in a field, only in the number type of one (1 and
// 1.0 are equal JSON), in their "type", in nested values, or not at all: the commands are those
// of the components that differ as JSON, and the ops the plain diff's.
TEST(CommitActions, ChangedComponentsAreTheOnesThatDifferAsJson) {
  using WC = core::WorldCommand;
  core::ComponentRegistry registry;
  registry.register_component_factory(std::make_unique<OpaqueFactory>());
  // 2^53 + 5 is odd and beyond the integers a double holds exactly, so the entity number would
  // come out altered if it ever went through a floating-point value.
  const std::uint64_t bits = (std::uint64_t{1} << 53) + 5;
  std::mt19937 rng(20261219);
  // Cases 0 and 1 give 0 or 1 as integer and as float: equal as JSON, different as text. Case 3
  // does the same inside a nested object.
  const auto value = [&]() -> json {
    switch (rng() % 6) {
      case 0: return static_cast<int>(rng() % 2);
      case 1: return static_cast<double>(rng() % 2);
      case 2: return json::array({rng() % 2, 1});
      case 3: return json{{"n", rng() % 2 ? json(1) : json(1.0)}};
      case 4: return nullptr;
      default: return rng() % 2 ? "a" : "b";
    }
  };
  // Also makes odd input: about one in twelve is an array instead of an object, and an object may
  // lack its "type" or name "other" instead of its key.
  const auto component = [&](const std::string& key) -> json {
    if (rng() % 12 == 0) return json::array({1, 2});
    json c = json::object();
    if (rng() % 10) c["type"] = rng() % 15 ? key : "other";
    for (const char* field : {"x", "y"})
      if (rng() % 3) c[field] = value();
    return c;
  };
  int changed_total = 0, kept_total = 0;
  for (int round = 0; round < 600; ++round) {
    ComponentSnapshot before, after;
    for (const std::string key : {"a", "opaque", "z"}) {
      if (rng() % 4) before[key] = component(key);
      // before is read only once contains has found the key, so operator[] does not insert an
      // empty component. About a third of the draws repeat the old component where there is one.
      if (rng() % 4) after[key] = rng() % 3 ? component(key) : before.contains(key) ? before[key] : component(key);
    }
    std::vector<json> forward, inverse;
    // The keys are visited in sorted order, the order the commands must have, so the expected
    // lists can be built by plain appending.
    for (const std::string key : {"a", "opaque", "z"}) {
      const auto was = before.find(key), now = after.find(key);
      if (was == before.end() && now == after.end()) continue;
      if (was == before.end()) {
        forward.push_back(core::world_command_to_json_value(WC::AddComponent{bits, now->second}));
        // Removal names the key of the snapshot, not the "type" inside the component, which may
        // differ or be missing.
        inverse.push_back(core::world_command_to_json_value(WC::RemoveComponent{bits, key}));
      } else if (now == after.end()) {
        forward.push_back(core::world_command_to_json_value(WC::RemoveComponent{bits, key}));
        inverse.push_back(core::world_command_to_json_value(WC::AddComponent{bits, was->second}));
      } else if (was->second != now->second) {
        forward.push_back(core::world_command_to_json_value(WC::SetComponent{bits, now->second}));
        inverse.push_back(core::world_command_to_json_value(WC::SetComponent{bits, was->second}));
      } else {
        // Equal as JSON, so no command is expected, even where 1 became 1.0.
        ++kept_total;
      }
    }
    std::ranges::reverse(inverse);
    const InverseOps inverse_ops = rng() % 2 ? InverseOps::yes : InverseOps::no;
    const auto action = build_commit_actions(registry, bits, before, after, inverse_ops);
    const std::string what = "round " + std::to_string(round) + ": " + json(before).dump() + " -> " + json(after).dump();
    ASSERT_EQ(action.has_value(), !forward.empty()) << what;
    if (!action) continue;
    changed_total += static_cast<int>(forward.size());
    EXPECT_EQ(action->at("forward").dump(), json(forward).dump()) << what;
    EXPECT_EQ(action->at("inverse").dump(), json(inverse).dump()) << what;
    EXPECT_EQ(action->at("ops").dump(),
              core::yrs_mutations_to_json(core::yrs_map::diff_components_to_yrs_mutations_plain(bits, before, after, &registry)).dump())
        << what;
    if (inverse_ops == InverseOps::yes) {
      EXPECT_EQ(action->at("inverse_ops").dump(),
                core::yrs_mutations_to_json(core::yrs_map::diff_components_to_yrs_mutations_plain(bits, after, before, &registry)).dump())
          << what;
    }
  }
  EXPECT_GT(changed_total, 300);
  EXPECT_GT(kept_total, 100);
}

// A patch of components without references commits under the entity's stable id, as the host's
// rewrite would name it.
TEST_F(HostPluginCommands, PatchCommitNamesTheStableId) {
  const Entity e = box();
  const core::StableId id = (std::uint64_t{1} << 32) + 42;
  host.world.bind_stable_id(id, e);
  const std::vector<Entity> list{e};
  apply_plugin_command(host, "patch", list, json{{"x", 3.0}});
  const auto all = commits();
  ASSERT_EQ(all.size(), 1u);
  const json& action = all[0]["actions"][0];
  EXPECT_EQ(action["forward"][0]["entity"], id) << action.dump();
  EXPECT_EQ(action["inverse"][0]["entity"], id) << action.dump();
  // The ops name the entity somewhere in their text, so the digits are searched for rather than a
  // certain field.
  for (const json& op : all[0]["ops"]) EXPECT_NE(op.dump().find(std::to_string(id)), std::string::npos) << op.dump();
}

// The write skips binding only a commit that says it names stable ids below the entity bits and
// holds no references: a patch says so only then, and a flush that merges it with a commit the
// host normalised says nothing.
TEST_F(HostPluginCommands, OnlyAPatchOfStableIdsWithoutReferencesSaysItNamesStableIdsOnly) {
  using V = core::CommitEntityValues;
  // Stable ids in these cases start above 2^32; the one above 2^53 lies among the entity bits and
  // gives unknown.
  const core::StableId band = std::uint64_t{1} << 32;
  struct Case {
    const char* what;
    std::optional<core::StableId> id;
    bool references = false;
    bool merged_with_plain = false;
    V expected = V::unknown;
  };
  const std::vector<Case> cases = {
      {"stable id, no references", band + 1, false, false, V::stable_ids_only},
      {"no stable id yet: its bits", std::nullopt},
      {"a stable id at the entity bits", (std::uint64_t{1} << 53) + 3},
      {"a component holding references", band + 2, true},
      {"merged with a commit the host normalised", band + 3, false, true},
  };
  for (const Case& c : cases) {
    delivered.clear();
    const Entity e = box();
    if (c.id) host.world.bind_stable_id(*c.id, e);
    if (c.references) (void)host.world.insert(e, core::GroupMembers{{box()}});
    if (c.merged_with_plain) {
      // Waits in the queue until the command below flushes, so the two commits arrive as one event
      // and the merged one must lose the claim.
      emit_host_event(host, HostEvent{"world_commit", json{{"actions", json::array({json{{"forward", json::array()}}})}}});
    }
    const std::vector<Entity> list{e};
    apply_plugin_command(host, "patch", list, json{{"x", 5.0}});
    std::vector<V> said;
    for (const HostEvent& event : delivered)
      if (event.name == "world_commit") said.push_back(event.entity_values);
    EXPECT_EQ(said, std::vector<V>{c.expected}) << c.what;
  }
}

TEST(TransformJson, CarriesEveryField) {
  // Transform takes its scale before its rotation: 1 and 2 are the scale, 0.5 the rotation. This
  // comparison accepts 10 for 10.0, so the one on the text follows.
  EXPECT_EQ(transform_to_component_json(core::Transform{10, 20, 1, 2, 0.5f}),
            json::parse(R"({"type": "transform", "position": [10, 20], "rotation": 0.5, "scale": [1, 2]})"));
  // The document and the peers read the text: the numbers stay floats.
  EXPECT_EQ(transform_to_component_json(core::Transform{10, 20, 1, 2, 0.5f}).dump(),
            R"({"position":[10.0,20.0],"rotation":0.5,"scale":[1.0,2.0],"type":"transform"})");
}

}  // namespace
}  // namespace tarvel::renderer
