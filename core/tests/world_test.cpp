/*
 * Covers the world and the change tracker it feeds: stable ids and the entities bound to them,
 * placeholders, spawning, despawning and reserving, component inserts and removals, and the
 * reverse indices for parents and groups. World operations record what they did in the tracker,
 * and many tests read the result there, resetting the tracker between steps to see one operation
 * at a time. The tracker is also driven directly with made-up type numbers. Where a fast path has
 * a simple equivalent, such as a query scan or plain sets, the test computes both and compares
 * them, partly on random input from a fixed seed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <unordered_map>
#include <vector>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/ecs/first_generation.hpp"

namespace tarvel::core {
namespace {

// The base of the refresh floor; the floor test adds small offsets to it.
constexpr std::uint64_t k2p52 = std::uint64_t{1} << 52;

TEST(World, DespawnThenRespawnStableIdBindsFreshEntity) {
  World w;
  const Entity old = w.resolve_or_reserve_entity(42);
  ASSERT_TRUE(w.world_despawn(old).has_value());
  // Despawning frees the stable id at once, so the next request for 42 creates a new entity and
  // does not revive the old one.
  EXPECT_FALSE(w.resolve_entity(42).has_value());
  EXPECT_EQ(w.entity_stable_id(old), 42u) << "a despawned entity still tells its id";
  const Entity fresh = w.resolve_or_reserve_entity(42);
  EXPECT_NE(fresh, old);
  EXPECT_EQ(w.resolve_entity(42), fresh);
}

TEST(World, PlaceholderIsClaimedBySpawn) {
  World w;
  const Entity placeholder = w.resolve_or_create_pending(42);
  EXPECT_TRUE(w.pending().contains(placeholder));
  EXPECT_FALSE(w.is_settled_stable_entity(placeholder));
  // Asking again for a pending id gives the same placeholder and not a second entity.
  EXPECT_EQ(w.resolve_or_create_pending(42), placeholder);
  // Claiming keeps the entity, so references handed out while it was pending remain valid; only
  // its pending mark goes away.
  EXPECT_EQ(w.resolve_or_reserve_entity(42), placeholder);
  EXPECT_FALSE(w.pending().contains(placeholder));
  EXPECT_TRUE(w.is_settled_stable_entity(placeholder));
}

TEST(World, DespawnOfPlaceholderLeavesPending) {
  World w;
  const Entity p = w.resolve_or_create_pending(9);
  ASSERT_TRUE(w.world_despawn(p).has_value());
  EXPECT_TRUE(w.pending().empty());
}

// The two directions are not symmetric for unknown input, but both pass it through: a value bound
// to nothing comes back unchanged. Only the bound pair is translated, 4294967400 to the entity's
// bits and back.
TEST(World, StableIdEntityBitsTranslation) {
  World w;
  const Entity bound = w.resolve_or_reserve_entity(4294967400u);
  const Entity unbound = w.spawn_empty_entity();
  EXPECT_EQ(w.stable_id_from_entity_bits(7), 7u);
  EXPECT_EQ(w.stable_id_from_entity_bits(unbound.to_bits()), unbound.to_bits());
  EXPECT_EQ(w.stable_id_from_entity_bits(bound.to_bits()), 4294967400u);
  EXPECT_EQ(w.stable_id_to_entity_bits(4294967400u), bound.to_bits());
  EXPECT_EQ(w.stable_id_to_entity_bits(77), 77u);
}

// An unbound stable id equal to what a live entity's bits were when
// generations began at 1 (here: index 0, generation 1) keeps its meaning; a
// value in the range of entity bits is no stable id and names nothing.
TEST(World, UnboundStableIdNeverReadsAsALiveEntity) {
  World w;
  const Entity live = w.spawn_empty_entity();
  const std::uint64_t id = (std::uint64_t{1} << 32) | live.index();
  EXPECT_EQ(w.stable_id_to_entity_bits(id), id);
  EXPECT_FALSE(Entity::from_bits(id) && w.alive(*Entity::from_bits(id)));
  // The bits of a live entity are no stable id, so the answer is 0 and not the entity itself.
  EXPECT_EQ(w.stable_id_to_entity_bits(live.to_bits()), 0u);
  // The edge of the range: the last value below the first entity bits is still an ordinary stable
  // id and passes through.
  EXPECT_EQ(w.stable_id_to_entity_bits(ecs::kFirstEntityBits - 1), ecs::kFirstEntityBits - 1);
}

TEST(World, DespawnOfDeadEntityFailsAndChangesNothingButCount) {
  World w;
  const Entity e = w.spawn_empty_entity();
  ASSERT_TRUE(w.world_despawn(e).has_value());
  const auto count = w.change_count();
  // A copy, not a reference, since a reference would later be compared with itself.
  const auto despawned = w.tracker().despawned;
  // Three ways to be dead: already despawned, an index never handed out, and index 0 under another
  // generation.
  for (const Entity bad : {e, Entity(99, 1), Entity(0, 7)}) {
    const auto r = w.world_despawn(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "entity not found");
    EXPECT_EQ(r.error().debug_string(), "EntityNotFound(" + bad.debug_string() + ")");
  }
  EXPECT_EQ(w.change_count(), count + 3) << "a failed despawn still counts";
  EXPECT_EQ(w.tracker().despawned, despawned);
}

// Each call returns a higher floor than the one before, even when nothing happened in between. A
// bound stable id counts with its low 32 bits only, so (3 << 32) | 500 lifts the floor to 2^52 +
// 501. An entity spawned at index 900 lifts it in the same way, to 2^52 + 901.
TEST(World, RefreshIdFloor) {
  World w;
  EXPECT_EQ(w.refresh_entity_id_floor(), k2p52 + 1);
  EXPECT_EQ(w.refresh_entity_id_floor(), k2p52 + 2);
  w.resolve_or_reserve_entity((std::uint64_t{3} << 32) | 500);  // low word 500
  EXPECT_EQ(w.max_stable_id_low32(), 500u);
  EXPECT_EQ(w.refresh_entity_id_floor(), k2p52 + 501);
  w.world_spawn_at(Entity(900, 1));
  EXPECT_EQ(w.refresh_entity_id_floor(), k2p52 + 901);
}

TEST(World, SpawnAtFarIndexHandsOutSkippedIndices) {
  World w;
  w.world_spawn_at(Entity(3, 5));
  EXPECT_TRUE(w.tracker().spawned.contains(Entity(3, 5)));
  std::vector<std::uint32_t> got;
  for (int i = 0; i < 4; ++i) got.push_back(w.spawn_empty_entity().index());
  // Indices 0 to 2 were skipped by the spawn at 3 and are used up in ascending order before the
  // range grows to 4.
  EXPECT_EQ(got, (std::vector<std::uint32_t>{0, 1, 2, 4}));
}

TEST(World, ReservedEntityLivesAfterNextStructuralChange) {
  World w;
  // Reserving must work through a const world. The entity is only promised at this point and comes
  // alive with the spawn below.
  const World& shared = w;
  const Entity r = shared.world_reserve_entity();
  EXPECT_FALSE(w.alive(r));
  const Entity s = w.spawn_empty_entity();
  EXPECT_TRUE(w.alive(r));
  EXPECT_NE(r, s);
}

TEST(World, InsertMarksTypeAndDeadInsertFails) {
  World w;
  const Entity e = w.spawn_empty_entity();
  ASSERT_TRUE(w.insert(e, Transform{}).has_value());
  EXPECT_TRUE(w.tracker().tracker_set_for_type(ecs::component_id<Transform>())->contains(e));
  // A type that was never marked has no set at all, so callers must expect null here and not an
  // empty set.
  EXPECT_EQ(w.tracker().tracker_set_for_type(ecs::component_id<BoundingBox>()), nullptr);
  const auto bad = w.insert(Entity(5, 1), Transform{});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().debug_string(), "EntityNotFound(Entity(5v1))");
}

// A large component (a text box) goes into the world by one move, however many layers it passes.
struct WorldInsertMoves {
  int* moves;
  int* copies;
  // Plain construction is not counted, so the counters show only what happens to the value
  // afterwards.
  WorldInsertMoves(int* m, int* c) : moves(m), copies(c) {}
  WorldInsertMoves(const WorldInsertMoves& o) : moves(o.moves), copies(o.copies) { ++*copies; }
  WorldInsertMoves(WorldInsertMoves&& o) noexcept : moves(o.moves), copies(o.copies) { ++*moves; }
  // Assignments count like constructions, so the totals hold whether the world builds a new
  // component or overwrites an existing one.
  WorldInsertMoves& operator=(const WorldInsertMoves& o) {
    moves = o.moves;
    copies = o.copies;
    ++*copies;
    return *this;
  }
  WorldInsertMoves& operator=(WorldInsertMoves&& o) noexcept {
    moves = o.moves;
    copies = o.copies;
    ++*moves;
    return *this;
  }
};

TEST(World, InsertMovesAnRvalueOnceAndCopiesAnLvalueOnce) {
  World w;
  const Entity e = w.spawn_empty_entity();
  int moves = 0;
  int copies = 0;
  ASSERT_TRUE(w.insert(e, WorldInsertMoves(&moves, &copies)).has_value());
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(copies, 0);
  // Only the moves need resetting, as the copies were just shown to be 0.
  moves = 0;
  const WorldInsertMoves kept(&moves, &copies);
  // The entity already has this component, so the single copy is measured on the replacing path.
  ASSERT_TRUE(w.insert(e, kept).has_value());
  EXPECT_EQ(moves, 0);
  EXPECT_EQ(copies, 1);
  EXPECT_TRUE(w.tracker().tracker_set_for_type(ecs::component_id<WorldInsertMoves>())->contains(e));
}

// Renderers find removed components through the tracker; a replaced value is
// a change, an added or removed one a structural change.
TEST(World, AddedAndRemovedComponentsAreStructuralChanges) {
  World w;
  const Entity e = w.spawn_empty_entity();
  ASSERT_TRUE(w.insert(e, Transform{}).has_value());
  EXPECT_TRUE(w.tracker().fully_changed.contains(e));
  // A fresh tracker for each step; otherwise the marks of the first insert would hide what the
  // second one records.
  w.tracker() = ChangeTracker{};
  ASSERT_TRUE(w.insert(e, Transform{1, 2}).has_value());
  EXPECT_FALSE(w.tracker().fully_changed.contains(e));
  EXPECT_TRUE(w.tracker().changed.contains(e));
  w.tracker() = ChangeTracker{};
  ASSERT_TRUE(w.remove<Transform>(e).has_value());
  EXPECT_TRUE(w.tracker().fully_changed.contains(e));
  EXPECT_TRUE(w.tracker().tracker_set_for_type(ecs::component_id<Transform>())->contains(e));
  const ecs::ComponentId types[] = {ecs::component_id<Transform>()};
  // The entity is found under the type although it no longer has the component, which is how a
  // removal reaches those who ask by type.
  EXPECT_TRUE(w.tracker().changed_entities_for_types(types).contains(e));
  w.tracker() = ChangeTracker{};
  EXPECT_FALSE(w.remove<Transform>(e).has_value());
  EXPECT_TRUE(w.tracker().change_tracker_is_clean()) << "removing what is not there records nothing";
}

// A structural mark after a plain change, after a despawn and after a clear still
// puts the entity in `changed`, which holds every fully changed entity.
TEST(ChangeTracker, StructuralMarksReachChangedAfterEveryReset) {
  ChangeTracker t;
  const Entity a(1, 1), b(2, 1);
  const ecs::ComponentId x = ecs::component_id<Transform>(), y = ecs::component_id<BoundingBox>();
  t.mark_component_changed(x, a);
  t.mark_component_structural(y, a);
  t.mark_component_structural(y, b);
  t.mark_component_structural(x, b);
  // Takes b out of every set filled so far, so the next mark must enter it again everywhere. As
  // that mark is for x only, the set of y ends up with a alone.
  t.record_despawn(b);
  t.mark_component_structural(x, b);
  EXPECT_EQ(t.changed, (ChangeSet{a, b}));
  EXPECT_EQ(t.fully_changed, (ChangeSet{a, b}));
  EXPECT_EQ(t.changed_by_type.at(x), (ChangeSet{a, b}));
  EXPECT_EQ(t.changed_by_type.at(y), (ChangeSet{a}));
  t.changed.clear();
  t.fully_changed.clear();
  // The set of y still holds a, because only the two general sets were cleared. A shortcut that
  // stopped at "already marked under this type" would leave `changed` empty.
  t.mark_component_structural(y, a);
  EXPECT_EQ(t.changed, (ChangeSet{a}));
}

TEST(ChangeTracker, CleanlinessAndDespawnBookkeeping) {
  World w;
  const Entity e = w.spawn_empty_entity();
  w.insert(e, BoundingBox{});
  w.tracker().mark_entity_spawned(e);
  ASSERT_TRUE(w.world_despawn(e).has_value());
  const auto& t = w.tracker();
  EXPECT_FALSE(t.changed.contains(e));
  EXPECT_FALSE(t.spawned.contains(e));
  EXPECT_FALSE(t.fully_changed.contains(e));
  EXPECT_TRUE(t.tracker_set_for_type(ecs::component_id<BoundingBox>())->empty());
  EXPECT_FALSE(t.change_tracker_is_clean()) << "despawned holds the entity; the emptied type set still counts";

  // Full changes alone do not count against cleanliness. A structural mark enters the entity in
  // `changed` as well, so this state arises only by filling the set directly, as here.
  ChangeTracker only_full;
  only_full.fully_changed.insert(Entity(1, 1));
  EXPECT_TRUE(only_full.change_tracker_is_clean());
  only_full.resources_changed = true;
  EXPECT_FALSE(only_full.change_tracker_is_clean());
  ChangeTracker everything;
  everything.everything_changed = true;
  EXPECT_FALSE(everything.change_tracker_is_clean());
}

TEST(ChangeTracker, ChangedEntitiesForTypes) {
  ChangeTracker t;
  t.mark_entity_spawned(Entity(1, 1));
  t.mark_component_changed(3, Entity(2, 1));
  t.mark_component_changed(4, Entity(3, 1));
  // Spawned entities are part of every answer, even when no type is asked for.
  EXPECT_EQ(t.changed_entities_for_types({}), (EntitySet{Entity(1, 1)}));
  // Type 99 was never marked and adds nothing; entity 3 is left out because its type 4 is not
  // asked for.
  const ComponentTypeId types[] = {3, 99};
  EXPECT_EQ(t.changed_entities_for_types(types), (EntitySet{Entity(1, 1), Entity(2, 1)}));
}

// The list form answers what the set form does, sorted and each once, on seeded random trackers
// whose sets overlap (an entity fully changed and under a type, or under several types).
TEST(ChangeTracker, ChangedEntityListMatchesTheSet) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(20261218);
  for (int round = 0; round < 200; ++round) {
    ChangeTracker t;
    std::uniform_int_distribution<std::uint32_t> index(0, 40);
    std::uniform_int_distribution<ComponentTypeId> type(1, 5);
    const int marks = static_cast<int>(rng() % 60);
    for (int i = 0; i < marks; ++i) {
      // At most 59 marks fall on 41 indices with two generations, so repeats of one entity across
      // sets are common.
      const Entity e(index(rng), 1 + rng() % 2);
      switch (rng() % 3) {
        case 0: t.mark_entity_spawned(e); break;
        case 1: t.mark_component_changed(type(rng), e); break;
        default: t.mark_component_structural(type(rng), e); break;
      }
    }
    std::vector<ComponentTypeId> asked;
    // Goes one past the highest marked type, so 6 is a type without a set.
    for (ComponentTypeId c = 1; c <= 6; ++c)
      if (rng() % 2) asked.push_back(c);
    const EntitySet set = t.changed_entities_for_types(asked);
    std::vector<Entity> expected(set.begin(), set.end());
    // The set has no defined order, so it is sorted to match the list form, which must come out
    // sorted by itself.
    std::ranges::sort(expected);
    std::vector<Entity> list{Entity(7, 7)};  // replaced, not appended to
    t.changed_entities_for_types(asked, list);
    EXPECT_EQ(list, expected) << "round " << round;
  }
}

// A tracker's sets keep their nodes in its own pool: a copied or moved tracker (a test's
// `tracker() = ChangeTracker{}`) holds its contents itself once the other is gone.
TEST(ChangeTracker, CopiesAndMovesOutliveTheirSource) {
  // Builds 100 entities spread over types 0, 1 and 2 plus one spawned entity. That makes 101
  // changed, with 34 under type 0 and 33 under each of the other two.
  const auto filled = [] {
    auto t = std::make_unique<ChangeTracker>();
    for (std::uint32_t i = 0; i < 100; ++i) t->mark_component_changed(i % 3, Entity(i, 1));
    t->mark_entity_spawned(Entity(500, 1));
    return t;
  };
  auto source = filled();
  ChangeTracker copied(*source);
  ChangeTracker assigned;
  // Content from before the assignment, which must vanish: type 9 is expected to have no set
  // afterwards.
  assigned.mark_component_changed(9, Entity(900, 1));
  assigned = *source;
  // The source is a temporary that is destroyed at the end of this statement, so the moved tracker
  // stands alone from the next line on.
  ChangeTracker moved(std::move(*filled()));
  ChangeTracker move_assigned;
  move_assigned = std::move(*filled());
  // From here on the copies would read freed memory if they still shared nodes with their source.
  source.reset();
  for (ChangeTracker* t : {&copied, &assigned, &moved, &move_assigned}) {
    EXPECT_EQ(t->changed.size(), 101u);
    EXPECT_TRUE(t->fully_changed.contains(Entity(500, 1)));
    ASSERT_NE(t->tracker_set_for_type(2), nullptr);
    EXPECT_EQ(t->tracker_set_for_type(2)->size(), 33u);
    EXPECT_EQ(t->tracker_set_for_type(9), nullptr);
    // Still usable: cleared and filled again.
    t->changed_by_type.clear();
    t->changed.clear();
    t->mark_component_changed(1, Entity(1, 2));
    // Entity 500 was spawned, and the spawned and fully changed sets were not cleared, so it is
    // returned along with the new mark.
    EXPECT_EQ(t->changed_entities_for_types(std::array<ComponentTypeId, 1>{1}), (EntitySet{Entity(500, 1), Entity(1, 2)}));
  }
}

// The emptiness check answers what the built set would, also for a type whose set a
// despawn has emptied and for a spawn seen under no type.
TEST(ChangeTracker, AnyChangedForTypesAgreesWithTheBuiltSet) {
  struct Case {
    const char* name;
    void (*fill)(ChangeTracker&);
  };
  const Case cases[] = {
      {"clean", [](ChangeTracker&) {}},
      {"spawned", [](ChangeTracker& t) { t.mark_entity_spawned(Entity(1, 1)); }},
      {"changed under 3", [](ChangeTracker& t) { t.mark_component_changed(3, Entity(2, 1)); }},
      {"changed under 4", [](ChangeTracker& t) { t.mark_component_changed(4, Entity(2, 1)); }},
      {"structural under 3", [](ChangeTracker& t) { t.mark_component_structural(3, Entity(2, 1)); }},
      {"set emptied by a despawn",
       [](ChangeTracker& t) {
         t.mark_component_changed(3, Entity(2, 1));
         t.record_despawn(Entity(2, 1));
       }},
  };
  const ComponentTypeId three[] = {3, 99};
  // The empty list checks that spawns count without any type; the other mixes a used type with one
  // that is never marked.
  const std::vector<std::span<const ComponentTypeId>> type_lists{{}, three};
  for (const Case& c : cases) {
    ChangeTracker t;
    c.fill(t);
    for (const auto types : type_lists) {
      EXPECT_EQ(t.any_changed_for_types(types), !t.changed_entities_for_types(types).empty())
          << c.name << ", " << types.size() << " types";
    }
  }
}

// The sets' nodes come from the tracker's free lists and go back to them at every frame's
// clear: over many frames of marks, despawns and clears, seeded, every set holds exactly what a
// set of the global allocator given the same operations holds.
TEST(ChangeTracker, RecycledNodesKeepEverySetRight) {
  // The reference tracker: the same sets on the global allocator, updated by the plainest code
  // that follows the tracker's rules.
  struct Model {
    EntitySet spawned, fully_changed, despawned, changed;
    std::unordered_map<ComponentTypeId, EntitySet> by_type;
  };
  // The two set types differ in their allocator and are not compared directly. Equal size plus
  // containment one way is enough, since neither holds repeats.
  const auto same = [](const ChangeSet& got, const EntitySet& want) {
    return got.size() == want.size() && std::ranges::all_of(want, [&](Entity e) { return got.contains(e); });
  };
  std::mt19937 rng(23);
  ChangeTracker t;
  Model m;
  for (int frame = 0; frame < 40; ++frame) {
    const int ops = 1 + static_cast<int>(rng() % 3000);
    for (int op = 0; op < ops; ++op) {
      const Entity e(rng() % 2000, 1 + rng() % 2);
      const ComponentTypeId type = rng() % 12;
      // Out of eight draws one spawns, one despawns, two are structural and four are plain
      // changes, so sets grow faster than despawns empty them.
      switch (rng() % 8) {
        case 0:
          // A later spawn or change does not take the entity out of `despawned`, so the model
          // leaves it there too.
          t.mark_entity_spawned(e);
          m.spawned.insert(e);
          m.fully_changed.insert(e);
          m.changed.insert(e);
          break;
        case 1:
          t.record_despawn(e);
          m.despawned.insert(e);
          m.changed.erase(e);
          m.spawned.erase(e);
          m.fully_changed.erase(e);
          // The entity leaves each type's set, but the set itself stays even when empty. The check
          // below relies on this when it expects a non-null set for every type in the model.
          for (auto& [_, set] : m.by_type) set.erase(e);
          break;
        case 2:
        case 3:
          t.mark_component_structural(type, e);
          m.by_type[type].insert(e);
          m.fully_changed.insert(e);
          m.changed.insert(e);
          break;
        default:
          t.mark_component_changed(type, e);
          m.changed.insert(e);
          m.by_type[type].insert(e);
      }
    }
    ASSERT_TRUE(same(t.spawned, m.spawned)) << "frame " << frame;
    ASSERT_TRUE(same(t.fully_changed, m.fully_changed)) << "frame " << frame;
    ASSERT_TRUE(same(t.despawned, m.despawned)) << "frame " << frame;
    ASSERT_TRUE(same(t.changed, m.changed)) << "frame " << frame;
    for (const auto& [type, set] : m.by_type) {
      const ChangeSet* got = t.tracker_set_for_type(type);
      ASSERT_NE(got, nullptr) << "frame " << frame << ", type " << type;
      ASSERT_TRUE(same(*got, set)) << "frame " << frame << ", type " << type;
    }
    // The frame's end as the host's frame does it, skipped now and then.
    if (rng() % 4 != 0) {
      t.changed.clear();
      t.fully_changed.clear();
      t.spawned.clear();
      t.despawned.clear();
      t.changed_by_type.clear();
      // The model has to be emptied together with the tracker, or the next frame would compare
      // against old entries.
      m = Model{};
    }
  }
}

// Small blocks of every size come aligned and distinct while they live, and a freed one is
// handed out again; large or over-aligned blocks pass through to the global allocator.
TEST(ChangeTracker, NodeResourceHandsOutDistinctAlignedBlocks) {
  ChangeNodeResource resource;
  std::vector<std::pair<std::byte*, std::size_t>> live;
  // The sizes include zero and lie on both sides of 16 and 64 bytes.
  for (const std::size_t bytes : {0u, 1u, 8u, 16u, 17u, 24u, 32u, 48u, 64u, 65u, 200u, 4096u}) {
    for (int i = 0; i < 3000; ++i) {
      auto* p = static_cast<std::byte*>(resource.allocate(bytes, 8));
      // Only 8-byte alignment is requested, yet 16 is expected for every size.
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << bytes;
      // Writes the whole block, so one that is shorter than requested would damage its neighbour.
      std::fill_n(p, bytes, std::byte{0x5a});
      live.emplace_back(p, bytes);
    }
  }
  auto* aligned = static_cast<std::byte*>(resource.allocate(16, 64));
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(aligned) % 64, 0u);
  resource.deallocate(aligned, 16, 64);
  // Sorted as a copy, because the lookup by position further down needs `live` in allocation
  // order.
  std::vector<std::pair<std::byte*, std::size_t>> sorted = live;
  std::ranges::sort(sorted);
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    // In address order each block must end before the next begins. A zero-byte block counts as one
    // byte, so that even these have distinct addresses.
    ASSERT_GE(sorted[i].first, sorted[i - 1].first + std::max<std::size_t>(sorted[i - 1].second, 1)) << "overlap";
  }
  const auto [freed, freed_bytes] = live[4 * 3000];  // one of 17 bytes: the 32-byte size
  resource.deallocate(freed, freed_bytes, 8);
  // 30 bytes round up to the same 32-byte size as 17, so the block freed last is handed out again.
  EXPECT_EQ(resource.allocate(30, 8), freed);
  for (auto& [p, bytes] : live) {
    // This block now belongs to the 30-byte request and is returned below with that size; freeing
    // it here as well would release it twice.
    if (p != freed) resource.deallocate(p, bytes, 8);
  }
  resource.deallocate(freed, 30, 8);
}

// A const world answers the same queries, filters included, handing out
// read-only components; a running one still refuses structural changes.
TEST(World, ConstQueriesVisitWhatMutableOnesVisit) {
  World w;
  std::vector<Entity> es;
  for (int i = 0; i < 6; ++i) {
    es.push_back(w.spawn_empty_entity());
    w.insert(es.back(), ZIndex{i, kNormalLayer});
    if (i % 2 == 0) w.insert(es.back(), Locked{});
  }
  // The const reference selects the read-only form of the query.
  const World& read = w;
  std::vector<std::pair<Entity, std::int32_t>> mutable_scan, const_scan;
  w.view<ZIndex>().without<Locked>().each([&](Entity e, ZIndex& z) { mutable_scan.emplace_back(e, z.z); });
  read.view<ZIndex>().without<Locked>().each([&](Entity e, const ZIndex& z) {
    const_scan.emplace_back(e, z.z);
  });
  EXPECT_EQ(const_scan, mutable_scan);
  // Entities 0, 2 and 4 are locked, which leaves 1, 3 and 5.
  EXPECT_EQ(const_scan.size(), 3u);
  read.view<ZIndex>().each([&](Entity, const ZIndex&) { EXPECT_TRUE(w.store().iterating()); });
  EXPECT_FALSE(w.store().iterating());
}

// The reverse index must answer exactly what a scan of the Parent query
// answers, in the same order, through every way a Parent comes and goes.
TEST(World, ChildrenAndGroupMembersMatchAQueryScan) {
  World w;
  std::vector<Entity> es;
  for (int i = 0; i < 12; ++i) es.push_back(w.spawn_empty_entity());
  const Entity p1 = es[0], p2 = es[1];
  // The slow but obvious answer: walk all Parent components and collect the matches. It also
  // defines the order that the index must reproduce.
  auto scan = [&w](Entity target) {
    std::vector<Entity> out;
    w.view<Parent>().each([&](Entity e, Parent& p) {
      if (p.entity == target) out.push_back(e);
    });
    return out;
  };
  auto check = [&](const char* step) {
    // es[5] is checked from the start although it gets its first child only in the last step, so
    // an empty answer is covered too.
    for (const Entity target : {p1, p2, es[5]}) EXPECT_EQ(w.children_of(target), scan(target)) << step;
  };
  for (int i = 2; i < 12; ++i) w.insert(es[i], Parent{i % 2 ? p1 : p2});
  check("inserted");
  w.insert(es[3], Parent{p2});
  // es[4] is already a child of p2, so this replaces its parent with the same one and must not
  // list it twice.
  w.insert(es[4], Parent{p2});
  check("moved");
  w.remove<Parent>(es[2]);
  w.remove<Parent>(es[9]);
  check("removed");
  w.world_despawn(es[6]);
  // Here the parent itself goes, while the line before removes a child; the index has to agree
  // with the scan in both cases.
  w.world_despawn(p1);
  check("despawned");
  w.world_spawn_at(Entity(7, 9));  // replaces es[7] with its components
  w.world_spawn_at(es[8]);         // empties es[8] in place
  w.insert(es[8], Parent{p2});
  check("spawned at");
  w.insert(es[10], Parent{es[5]});
  check("nested");

  w.insert(es[3], GroupMember{es[5]});
  w.insert(es[2], GroupMember{es[5]});
  w.insert(es[4], GroupMember{p2});
  EXPECT_EQ(w.group_members_of(es[5]), (std::vector<Entity>{es[3], es[2]}));
  // Moving to another group must also take the entity out of the old one, which leaves es[2] alone
  // under es[5].
  w.insert(es[3], GroupMember{p2});
  EXPECT_EQ(w.group_members_of(es[5]), (std::vector<Entity>{es[2]}));
  // es[3] joined this group after es[4] and is still listed first.
  EXPECT_EQ(w.group_members_of(p2), (std::vector<Entity>{es[3], es[4]})) << "query order, not insertion order";
}

TEST(PresignedUrlMap, NonemptyLookup) {
  PresignedUrlMap m;
  m.entries = {{"a", "url"}, {"b", ""}};
  EXPECT_EQ(string_map_get_nonempty(m, "a"), "url");
  // An empty value counts as no value, so the caller cannot tell it from a missing key.
  EXPECT_EQ(string_map_get_nonempty(m, "b"), std::nullopt);
  EXPECT_EQ(string_map_get_nonempty(m, "c"), std::nullopt);
}

}  // namespace
}  // namespace tarvel::core
