// Entity values on a large board. Two worlds of 250,000 entities, churned so
// that generations differ between indices, exchange elements through a yjs
// client. The elements' stable ids equal what live entities' bits were while
// generations began at 1; every reference that crosses the document, and
// every value sent to the interface and back, must still name its element.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board_peer.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/client_ids.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/yrs_map/changed_entities.hpp"
#include "tarvel/core/yrs_map/mutation.hpp"
#include "tarvel/core/yrs_map/mutation_derive.hpp"
#include "tarvel/core/yrs_map/mutation_refs.hpp"
#include "tarvel/ecs/first_generation.hpp"

namespace {

using namespace board_peer;
using namespace tarvel::core;
using namespace tarvel::core::yrs_map;
using WC = WorldCommand;

constexpr std::uint32_t kEntities = 250'000;
constexpr std::uint64_t kLowWord = std::uint64_t{1} << 32;

// What a live entity's bits were while generations began at 1.
std::uint64_t bits_when_generations_began_at_one(Entity e) {
  return Entity(e.index(), e.generation() - tarvel::ecs::kFirstGeneration + 1).to_bits();
}

// The live entity whose bits equalled `id` while generations began at 1.
std::optional<Entity> entity_once_read_as(const World& world, StableId id) {
  const auto e = world.store().live_at(static_cast<std::uint32_t>(id));
  if (!e || bits_when_generations_began_at_one(*e) != id) return std::nullopt;
  return e;
}

// One board session's side: its world and its document, joined as the host
// and the board session join them.
class BoardSide {
 public:
  BoardSide(const Bytes& base, std::uint64_t client, std::uint64_t ordinal) : state_(open(base, client)) {
    ids.set_client_ordinal(ordinal);
    // Text runs, carets and outlines come and go: a third of the lower half
    // is despawned and spawned again, so those indices carry a later
    // generation; the upper half, where client ids fall, keeps the first.
    std::vector<Entity> spawned;
    spawned.reserve(kEntities);
    for (std::uint32_t i = 0; i < kEntities; ++i) spawned.push_back(world.spawn_empty_entity());
    std::uint32_t churned = 0;
    for (std::uint32_t i = 1; i < kEntities / 2; i += 3, ++churned) EXPECT_TRUE(world.world_despawn(spawned[i]));
    for (; churned > 0; --churned) EXPECT_GT(world.spawn_empty_entity().generation(), tarvel::ecs::kFirstGeneration);
  }

  World world;
  ComponentRegistry registry = component_registry_new();
  ClientIdAllocation ids;

  Entity new_element() { return spawn_client_entity(ids, world); }

  // Applies local commands to the world, then writes them to the document
  // with their entity values turned into stable ids; gives the update.
  Bytes commit(const std::vector<WC>& local) {
    json actions = json::array({{{"forward", json::array()}, {"inverse", json::array()}}});
    for (const WC& c : local) {
      const auto applied = apply_world_command_core(registry, world, c);
      EXPECT_TRUE(applied) << applied.error().debug_string();
      actions[0]["forward"].push_back(world_command_to_json_value(c));
    }
    commit_actions_to_stable_ids(world, &registry, actions);
    std::vector<YrsMutation> mutations;
    for (const json& c : actions[0]["forward"]) {
      for (auto& m : world_command_to_yrs_mutations(c, &registry)) mutations.push_back(std::move(m));
    }
    auto written = apply_mutations(*state_.doc, mutations, *state_.schema);
    if (!written) {
      ADD_FAILURE() << written.error().message();
      return {};
    }
    const auto changes = read_changed_entities(state_, ReadMode::Local);
    EXPECT_TRUE(changes) << changes.error().message();
    return std::move(written->update);
  }

  // Applies a remote update and the stable-form commands it gives.
  void receive(const Bytes& update) {
    auto changes = apply_remote_update(state_, update);
    ASSERT_TRUE(changes) << changes.error().message();
    reserve_spawn_entities(world, changes->commands);
    for (const WC& c : changes->commands) {
      const auto local = localize_world_command(world, registry, c);
      if (!local) continue;
      const auto applied = apply_world_command_core(registry, world, *local);
      EXPECT_TRUE(applied) << applied.error().debug_string();
    }
  }

  Bytes state_vector() const { return tarvel::crdt::encode_state_vector(state_.doc->state_vector()); }

  Entity element(StableId id) const {
    const auto e = world.resolve_entity(id);
    EXPECT_TRUE(e) << id;
    return e.value_or(Entity{});
  }
  Entity parent_of(Entity e) const {
    const auto* p = world.get<Parent>(e);
    EXPECT_NE(p, nullptr) << e.debug_string();
    return p ? p->entity : Entity{};
  }
  std::vector<Entity> members_of(Entity group) const {
    const auto* m = world.get<GroupMembers>(group);
    EXPECT_NE(m, nullptr) << group.debug_string();
    return m ? m->members : std::vector<Entity>{};
  }

  // What the interface gets for every live entity resolves back to it.
  void expect_interface_values_name_their_entities() const {
    std::size_t wrong = 0;
    for (std::uint32_t i = 0; i < world.store().table_size(); ++i) {
      const auto e = world.store().live_at(i);
      if (e && resolve_entity_id(world, stable_id_or_entity_bits(world, *e)) != e) ++wrong;
    }
    EXPECT_EQ(wrong, 0u);
  }

 private:
  static CanonicalDocState open(const Bytes& base, std::uint64_t client) {
    auto opened = open_canonical_doc(base, client, board_schema());
    EXPECT_TRUE(opened) << opened.error().message();
    auto state = make_canonical_doc_state(std::move(*opened));
    const auto first = full_changed_entities(state, ReadMode::Bootstrap);
    EXPECT_TRUE(first) << first.error().message();
    return state;
  }

  CanonicalDocState state_;
};

WC spawn(Entity e, const std::vector<json>& components) {
  WC::Spawn s{e.to_bits(), {}};
  for (const json& c : components) s.components.emplace_back(c);
  return WC(std::move(s));
}
WC add(Entity e, const json& component) { return WC(WC::AddComponent{e.to_bits(), component}); }
WC set(Entity e, const json& component) { return WC(WC::SetComponent{e.to_bits(), component}); }

json transform(double x) { return {{"type", "transform"}, {"position", {x, 0.0}}}; }
json parent(Entity e) { return {{"type", "parent"}, {"entity", e.to_bits()}}; }
json members(const std::vector<Entity>& list) {
  json out = {{"type", "group.members"}, {"members", json::array()}};
  for (const Entity e : list) out["members"].push_back(e.to_bits());
  return out;
}

TEST(BoardEntityIds, ReferencesRoundTripThroughYjsOnALargeBoard) {
  YjsProcess process;
  const Bytes base = service_base();
  YjsDoc yjs(process, "p", 21, board_modes());
  yjs.apply(base);
  BoardSide a(base, 11, 1);
  BoardSide b(base, 12, 2);

  // On A: a frame with three children, two of them in a group.
  const Entity frame = a.new_element();
  const Entity c1 = a.new_element(), c2 = a.new_element(), c3 = a.new_element();
  const Entity group = a.new_element();
  const StableId frame_id = *a.world.entity_stable_id(frame), c1_id = *a.world.entity_stable_id(c1),
                 c2_id = *a.world.entity_stable_id(c2), c3_id = *a.world.entity_stable_id(c3),
                 group_id = *a.world.entity_stable_id(group);
  for (const StableId id : {frame_id, c1_id, c2_id, c3_id, group_id}) {
    ASSERT_LT(id, 2 * kLowWord);
    ASSERT_TRUE(entity_once_read_as(a.world, id)) << id << " must once have read as a live entity of A";
    ASSERT_TRUE(entity_once_read_as(b.world, id)) << id << " must once have read as a live entity of B";
  }
  const Bytes from_a = a.commit({
      spawn(frame, {transform(0), json{{"type", "entity_type"}, {"entity_type", "frame"}}}),
      spawn(c1, {transform(1), parent(frame)}),
      spawn(c2, {transform(2), parent(frame)}),
      spawn(c3, {transform(3), parent(frame)}),
      spawn(group, {json{{"type", "group"}}, members({c1, c2})}),
      add(c1, json{{"type", "group.member"}, {"group", group.to_bits()}}),
  });
  yjs.apply(from_a);
  const json in_yjs = by_id(yjs.snapshot());
  EXPECT_EQ(in_yjs[std::to_string(c2_id)]["parent"]["entity"], frame_id) << "the document keeps stable ids";
  EXPECT_EQ(in_yjs[std::to_string(group_id)]["group.members"]["members"], json::array({c1_id, c2_id}));
  b.receive(yjs.diff(b.state_vector()));

  const Entity b_frame = b.element(frame_id), b_group = b.element(group_id);
  const Entity b_c1 = b.element(c1_id), b_c2 = b.element(c2_id), b_c3 = b.element(c3_id);
  for (const Entity child : {b_c1, b_c2, b_c3}) EXPECT_EQ(b.parent_of(child), b_frame);
  EXPECT_EQ(b.members_of(b_group), (std::vector<Entity>{b_c1, b_c2}));
  ASSERT_NE(b.world.get<GroupMember>(b_c1), nullptr);
  EXPECT_EQ(b.world.get<GroupMember>(b_c1)->group, b_group);
  EXPECT_NE(b_frame, *entity_once_read_as(b.world, frame_id));

  // On B, back again: the group changes its members and moves into a child,
  // and a new element of B joins the frame.
  const Entity b_new = b.new_element();
  const StableId new_id = *b.world.entity_stable_id(b_new);
  const Bytes from_b = b.commit({
      set(b_group, members({b_c3, b_c1})),
      add(b_group, parent(b_c2)),
      spawn(b_new, {transform(4), parent(b_frame)}),
  });
  yjs.apply(from_b);
  a.receive(yjs.diff(a.state_vector()));

  EXPECT_EQ(a.members_of(group), (std::vector<Entity>{c3, c1}));
  EXPECT_EQ(a.parent_of(group), c2);
  EXPECT_EQ(a.parent_of(a.element(new_id)), frame);
  for (const Entity child : {c1, c2, c3}) EXPECT_EQ(a.parent_of(child), frame);

  // A selection of any entity, sent to the interface and back.
  a.expect_interface_values_name_their_entities();
  b.expect_interface_values_name_their_entities();
  EXPECT_EQ(resolve_entity_id(a.world, frame_id), frame);
  EXPECT_EQ(resolve_entity_id(b.world, frame_id), b_frame);
}

TEST(BoardEntityIds, ReferenceToAnElementThatArrivesLaterWaitsForIt) {
  YjsProcess process;
  const Bytes base = service_base();
  YjsDoc yjs(process, "p", 21, board_modes());
  yjs.apply(base);
  BoardSide b(base, 12, 2);

  // Another writer's ids, both once read as live entities of B.
  const StableId child_id = kLowWord + 200'000, later_id = kLowWord + 200'002;
  const auto once_child = entity_once_read_as(b.world, child_id);
  const auto once_later = entity_once_read_as(b.world, later_id);
  ASSERT_TRUE(once_child && once_later);
  const Bytes first = yjs.commit(json::array({{{"op", "spawn"},
                                               {"entity", child_id},
                                               {"components", json::array({transform(1), {{"type", "parent"},
                                                                                          {"entity", later_id}}})}}}));
  const Bytes second = yjs.commit(
      json::array({{{"op", "spawn"}, {"entity", later_id}, {"components", json::array({transform(2)})}}}));

  // Before anything names it, the id names no entity at all.
  EXPECT_EQ(resolve_entity_id(b.world, later_id), std::nullopt);
  const auto unbound = Entity::from_bits(b.world.stable_id_to_entity_bits(later_id));
  EXPECT_FALSE(unbound && b.world.alive(*unbound));

  b.receive(first);
  const Entity child = b.element(child_id);
  const Entity waiting = b.parent_of(child);
  EXPECT_NE(waiting, *once_later);
  EXPECT_EQ(b.world.entity_stable_id(waiting), later_id);
  EXPECT_TRUE(b.world.pending().contains(waiting));
  EXPECT_EQ(resolve_entity_id(b.world, later_id), waiting);
  EXPECT_EQ(b.world.stable_id_to_entity_bits(later_id), waiting.to_bits());
  const auto outward = component_json_with_stable_ids(b.world, b.registry, child, "parent");
  ASSERT_TRUE(outward);
  EXPECT_EQ((*outward)["entity"], later_id) << "the reference leaves as the id it came with";

  b.receive(second);
  EXPECT_EQ(b.element(later_id), waiting) << "the element claims the entity its reference was waiting on";
  EXPECT_TRUE(b.world.is_settled_stable_entity(waiting));
  EXPECT_EQ(b.parent_of(child), waiting);
  ASSERT_NE(b.world.get<Transform>(waiting), nullptr);
  EXPECT_EQ(b.world.get<Transform>(waiting)->x, 2.0f);
  b.expect_interface_values_name_their_entities();
}

}  // namespace
