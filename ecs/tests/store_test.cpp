/*
 * Exercises the store through its public calls, from handle bits and index reuse to queries and
 * reservation, and then the per-type resources. The store tests begin with empty stores of their
 * own, so expected indices count up from 0. Many expected values rest on two orders: a freed index
 * is the next one handed out, and removal from a pool moves its last element into the hole. A
 * change to either order breaks tests here even when the set of live entities stays right.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tarvel/ecs/first_generation.hpp"
#include "tarvel/ecs/resources.hpp"
#include "tarvel/ecs/store.hpp"

namespace tarvel::ecs {
namespace {

struct Pos {
  float x = 0, y = 0;
};
struct Vel {
  float dx = 0;
};
struct Tag {};
struct Named {
  static constexpr std::string_view component_name = "Named";
  std::string text;
};

TEST(Entity, BitsAndDebugForm) {
  const Entity e(5, 1);
  EXPECT_EQ(e.to_bits(), (std::uint64_t{1} << 32) | 5);
  EXPECT_EQ(e.debug_string(), "Entity(5v1)");
  EXPECT_EQ(Entity::from_bits(e.to_bits()), e);
  // 7 lies below 2^32, so its generation half is zero and no entity comes out.
  EXPECT_FALSE(Entity::from_bits(7).has_value());
}

TEST(ComponentId, ConstantPerTypeAndDistinct) {
  EXPECT_EQ(component_id<Pos>(), component_id<Pos>());
  EXPECT_NE(component_id<Pos>(), component_id<Vel>());
  EXPECT_EQ(component_name<Named>(), "Named");
}

TEST(Store, DespawnBumpsGenerationAndReusesIndex) {
  Store s;
  const Entity a = s.spawn();
  EXPECT_EQ(a, Entity(0, kFirstGeneration));
  s.insert(a, Pos{1, 2});
  EXPECT_TRUE(s.despawn(a));
  EXPECT_FALSE(s.alive(a));
  // The handle is stale by now. A second despawn must be refused, or index 0 would enter the free
  // list twice.
  EXPECT_FALSE(s.despawn(a));
  EXPECT_EQ(s.get<Pos>(a), nullptr);
  const Entity b = s.spawn();
  EXPECT_EQ(b, Entity(0, kFirstGeneration + 1));
  EXPECT_FALSE(s.has<Pos>(b)) << "components of the old entity must not leak to the new one";
}

TEST(Store, GenerationWrapsToTheFirstGeneration) {
  Store s;
  // Plants the highest 32-bit generation directly. A plain + 1 on despawn would give 0, the
  // generation that marks no entity.
  s.spawn_at(Entity(0, 0xFFFFFFFFu));
  ASSERT_TRUE(s.despawn(Entity(0, 0xFFFFFFFFu)));
  EXPECT_EQ(s.spawn(), Entity(0, kFirstGeneration));
}

// Every way the store makes an entity itself gives bits of 2^53 or more:
// fresh and reused indices, reserved ones, indices skipped by a far spawn_at,
// and spawn_at without a generation.
TEST(Store, EntitiesTheStoreMakesHaveBitsAtOrAboveTheFirstEntityBits) {
  Store s;
  std::vector<Entity> made;
  for (int i = 0; i < 4; ++i) made.push_back(s.spawn());
  s.despawn(made[1]);
  made[1] = s.spawn();
  s.spawn_at(Entity(9, 0));
  made.push_back(Entity(9, kFirstGeneration));
  for (int i = 0; i < 6; ++i) made.push_back(s.spawn());  // 4..8 were skipped, then fresh ones
  const Store& shared = s;
  // The six spawns used up 4 to 8 and added index 10, so the free list is empty and both
  // reservations fall past the table, at 11 and 12.
  made.push_back(shared.reserve());
  made.push_back(shared.reserve());
  s.flush();
  EXPECT_EQ(kFirstEntityBits, std::uint64_t{1} << 53);
  for (const Entity e : made) {
    EXPECT_TRUE(s.alive(e)) << e.debug_string();
    EXPECT_GE(e.to_bits(), kFirstEntityBits) << e.debug_string();
  }
}

TEST(Store, SpawnAtFarIndexFreesSkippedIndices) {
  Store s;
  s.spawn_at(Entity(4, 3));
  EXPECT_TRUE(s.alive(Entity(4, 3)));
  std::vector<std::uint32_t> got;
  // Four spawns drain the skipped indices 0 to 3; the fifth finds the free list empty and goes
  // past the occupied index 4.
  for (int i = 0; i < 5; ++i) got.push_back(s.spawn().index());
  EXPECT_EQ(got, (std::vector<std::uint32_t>{0, 1, 2, 3, 5}));
}

TEST(Store, SpawnAtTakesFreeIndexAndReplacesHolder) {
  Store s;
  const Entity a = s.spawn();
  const Entity b = s.spawn();
  s.insert(b, Pos{3, 4});
  s.despawn(a);
  s.spawn_at(Entity(0, 9));
  EXPECT_TRUE(s.alive(Entity(0, 9)));
  EXPECT_EQ(s.spawn().index(), 2u) << "index 0 must have left the free list";
  // Index 1 is still held by b, so this takes the replacing path: the holder's components are
  // dropped and its handle goes stale through the new generation.
  s.spawn_at(Entity(1, 5));
  EXPECT_FALSE(s.alive(b));
  EXPECT_TRUE(s.alive(Entity(1, 5)));
  EXPECT_FALSE(s.has<Pos>(Entity(1, 5))) << "the new entity starts empty";
}

TEST(Store, InsertReplacesRemoveReturnsValue) {
  Store s;
  const Entity e = s.spawn();
  EXPECT_TRUE(s.insert(e, Named{"a"}));
  EXPECT_TRUE(s.insert(e, Named{"b"}));
  EXPECT_EQ(s.count<Named>(), 1u);
  EXPECT_EQ(s.get<Named>(e)->text, "b");
  s.get_mut<Named>(e)->text = "c";
  auto taken = s.remove<Named>(e);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->text, "c");
  EXPECT_FALSE(s.remove<Named>(e).has_value());
  // Index 3 is past the end of a table with one slot, so the handle counts as dead.
  EXPECT_FALSE(s.insert(Entity(3, 1), Named{"dead"}));
}

// Counts the copies and moves a component goes through on its way into a pool.
struct CopyMoveCounts {
  int copies = 0;
  int moves = 0;
};
// Copies keep the pointer to one shared tally, so work on temporaries and on pool elements adds up
// in the same place. Construction from text counts nothing.
struct Counted {
  CopyMoveCounts* counts;
  std::string text;
  Counted(CopyMoveCounts* c, std::string t) : counts(c), text(std::move(t)) {}
  Counted(const Counted& o) : counts(o.counts), text(o.text) { ++counts->copies; }
  Counted(Counted&& o) noexcept : counts(o.counts), text(std::move(o.text)) { ++counts->moves; }
  Counted& operator=(const Counted& o) {
    counts = o.counts;
    text = o.text;
    ++counts->copies;
    return *this;
  }
  Counted& operator=(Counted&& o) noexcept {
    counts = o.counts;
    text = std::move(o.text);
    ++counts->moves;
    return *this;
  }
};

TEST(Store, InsertCopiesOrMovesTheValueOnceIntoItsPool) {
  struct Case {
    const char* name;
    bool replace;  // the entity holds a value already
    bool lvalue;
    CopyMoveCounts want;
  };
  // A new value reaches the pool through a constructor in push_back, a replacement through
  // assignment, which is why Counted counts both. Either way one copy or one move is allowed;
  // passing the value by value anywhere on the path would add another.
  const Case cases[] = {
      {"added from an rvalue", false, false, {0, 1}},
      {"replaced from an rvalue", true, false, {0, 1}},
      {"added from an lvalue", false, true, {1, 0}},
      {"replaced from an lvalue", true, true, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store s;
    CopyMoveCounts counts;
    const Entity e = s.spawn();
    if (c.replace) {
      ASSERT_TRUE(s.insert(e, Counted(&counts, "old")));
    }
    // Forgets the move made by the setup insert, so that just the insert under test is counted.
    counts = {};
    Counted value(&counts, "new");
    const bool inserted = c.lvalue ? s.insert(e, value) : s.insert(e, std::move(value));
    EXPECT_TRUE(inserted);
    EXPECT_EQ(counts.copies, c.want.copies);
    EXPECT_EQ(counts.moves, c.want.moves);
    EXPECT_EQ(s.get<Counted>(e)->text, "new");
    if (c.lvalue) {
      EXPECT_EQ(value.text, "new") << "an lvalue is left as it was";
    }
  }
}

TEST(Store, InsertOfAValueTheSamePoolHoldsSurvivesItsGrowth) {
  Store s;
  const Entity a = s.spawn();
  // 64 characters exceed the usual small-string buffers, so the text sits on the heap and a read
  // from released storage is likely to show.
  ASSERT_TRUE(s.insert(a, Named{std::string(64, 'a')}));
  std::vector<Entity> more;
  for (int i = 0; i < 40; ++i) {
    more.push_back(s.spawn());
    // The reference points into the pool that grows under the insert.
    ASSERT_TRUE(s.insert(more.back(), *s.get<Named>(a)));
  }
  for (const Entity e : more) EXPECT_EQ(s.get<Named>(e)->text, std::string(64, 'a'));
  // The entity already has a slot, so put() assigns the element to itself instead of growing the
  // pool.
  ASSERT_TRUE(s.insert(a, *s.get<Named>(a)));
  EXPECT_EQ(s.get<Named>(a)->text, std::string(64, 'a')) << "a value replaced by itself";
}

TEST(Store, QueryMatchesRequiredAndWithout) {
  Store s;
  std::vector<Entity> es;
  for (int i = 0; i < 6; ++i) es.push_back(s.spawn());
  for (int i = 0; i < 6; ++i) s.insert(es[i], Pos{float(i), 0});
  for (int i : {1, 2, 4, 5}) s.insert(es[i], Vel{float(i)});
  s.insert(es[2], Tag{});
  s.remove<Pos>(es[1]);  // moves the last Pos into the hole

  std::vector<std::uint32_t> seen;
  s.view<Pos, Vel>().without<Tag>().each([&](Entity e, Pos& p, Vel& v) {
    EXPECT_EQ(p.x, v.dx);
    p.y = 1;  // writing fields during iteration is allowed
    seen.push_back(e.index());
  });
  // Pos now runs 0, 5, 2, 3, 4. Of these, 0 and 3 have no Vel and 2 is tagged, which leaves 5
  // before 4; without the filter, 2 matches as well and the count is 3.
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{5, 4}));
  EXPECT_EQ(s.get<Pos>(es[5])->y, 1);
  EXPECT_EQ((s.view<Pos, Vel>().count()), 3u);
  EXPECT_EQ(s.view<Named>().count(), 0u);
}

// A filter set before its type has a pool still excludes once the pool exists.
TEST(Store, WithoutExcludesATypeWhosePoolAppearsLater) {
  Store s;
  const Entity a = s.spawn();
  const Entity b = s.spawn();
  s.insert(a, Pos{1, 0});
  s.insert(b, Pos{2, 0});
  auto query = s.view<Pos>().without<Tag>();
  EXPECT_EQ(query.count(), 2u);
  s.insert(b, Tag{});
  std::vector<Entity> seen;
  query.each([&](Entity e, Pos&) { seen.push_back(e); });
  EXPECT_EQ(seen, std::vector<Entity>{a});
  // The Tag pool stays behind empty, so the filter still finds a pool but excludes nobody.
  s.remove<Tag>(b);
  EXPECT_EQ(query.count(), 2u);
}

TEST(Store, RemovesATypeWithoutDefaultConstructor) {
  // The pool must never default-construct a value: take() moves the stored one straight into its
  // optional, and the array shrinks by pop_back.
  struct Handle {
    explicit Handle(int v) : value(v) {}
    int value;
  };
  Store s;
  const Entity e = s.spawn();
  s.insert(e, Handle{7});
  const auto taken = s.remove<Handle>(e);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->value, 7);
  EXPECT_FALSE(s.has<Handle>(e));
  EXPECT_FALSE(s.remove<Handle>(e).has_value());
}

// The scan takes a shortcut while both pools hold the same entities in the
// same order; it must notice when a later change breaks that.
TEST(Store, QueryPairsValuesOfTheSameEntityAfterLayoutChanges) {
  Store s;
  std::vector<Entity> es;
  for (int i = 0; i < 5; ++i) {
    es.push_back(s.spawn());
    s.insert(es[i], Pos{float(i), 0});
    s.insert(es[i], Vel{float(i)});
  }
  auto check = [&](std::size_t expected) {
    std::size_t n = 0;
    s.view<Pos, Vel>().each([&](Entity e, Pos& p, Vel& v) {
      EXPECT_EQ(p.x, v.dx) << e.debug_string();
      // Both fields were set to the index, so a value taken from another entity's position fails
      // here.
      EXPECT_EQ(p.x, float(e.index()));
      ++n;
    });
    EXPECT_EQ(n, expected);
  };
  check(5);
  // Removing and adding back leaves Vel in the order 0, 4, 2, 3, 1 while Pos stays 0 to 4. The
  // sizes match again, so only the raised layout version tells the scan that its cached alignment
  // is out of date.
  s.remove<Vel>(es[1]);
  s.insert(es[1], Vel{1});
  check(5);
  // Pos becomes 4, 1, 2, 3, while Vel still holds index 0; four entities have both.
  s.remove<Pos>(es[0]);
  check(4);
  s.despawn(es[3]);
  check(3);
}

TEST(Store, QueryWithOptionalComponents) {
  Store s;
  const Entity a = s.spawn();
  const Entity b = s.spawn();
  s.insert(a, Pos{1, 0});
  s.insert(b, Pos{2, 0});
  s.insert(b, Named{"b"});
  std::vector<std::string> seen;
  // The two nulls have different causes: this store has no Vel pool at all, while its Named pool
  // exists but lacks a. The callback sees no difference.
  s.view<Pos>().each_with_optional<Named, Vel>([&](Entity, Pos& p, Named* n, Vel* v) {
    EXPECT_EQ(v, nullptr);
    seen.push_back(std::to_string(int(p.x)) + (n ? n->text : "-"));
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"1-", "2b"}));
}

#ifndef NDEBUG
// The refusal is an assert, which NDEBUG removes, so the death can be expected only in builds that
// keep asserts.
TEST(StoreDeathTest, StructuralChangeDuringQueryIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Store s;
  s.insert(s.spawn(), Pos{});
  EXPECT_DEATH(s.view<Pos>().each([&](Entity, Pos&) { s.spawn(); }), "structural change while a query runs");
}
#endif

TEST(Store, QueryOrderIsStableAcrossRuns) {
  // One history of spawns, removals, despawns and reused indices, run in two
  // stores (as two runs of the program would): both iterate alike, and a store's
  // order stays put through field writes and other queries.
  const auto run = [](Store& s) {
    std::vector<Entity> live;
    for (int i = 0; i < 60; ++i) {
      const Entity e = s.spawn();
      s.insert(e, Pos{float(i), 0});
      if (i % 2 == 0) s.insert(e, Vel{1});
      live.push_back(e);
      // At i = 0 this despawns the entity just made, and the remove below then finds a dead handle
      // and does nothing. The next spawn reuses index 0 with a higher generation.
      if (i % 3 == 0) s.despawn(live[static_cast<std::size_t>(i / 2)]);
      if (i % 5 == 0) s.remove<Pos>(live[static_cast<std::size_t>(i / 3)]);
    }
  };
  const auto order = [](Store& s) {
    std::vector<std::uint64_t> out;
    s.view<Pos>().each([&](Entity e, Pos&) { out.push_back(e.to_bits()); });
    return out;
  };
  Store first, second;
  run(first);
  run(second);
  const auto once = order(first);
  // Keeps the comparison from passing on two empty lists: 60 inserts less at most 20 despawns and
  // 12 removals leave at least 28.
  ASSERT_GT(once.size(), 20u);
  EXPECT_EQ(order(second), once);

  first.view<Pos>().each([](Entity, Pos& p) { p.x += 10; });
  first.view<Vel, Pos>().each([](Entity, Vel& v, Pos&) { v.dx = 2; });
  EXPECT_EQ(order(first), once);
}

TEST(Store, ReservationFromThreadsBecomesLiveAtFlush) {
  Store s;
  const Entity a = s.spawn();
  s.spawn();
  s.despawn(a);  // one free index
  std::vector<Entity> got(64);
  std::vector<std::thread> threads;
  const Store& shared = s;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes its own 16 elements, so the vector needs no lock; the atomic cursor is
      // what keeps the handles apart.
      for (int i = 0; i < 16; ++i) got[t * 16 + i] = shared.reserve();
    });
  }
  for (auto& th : threads) th.join();
  std::vector<std::uint64_t> bits;
  for (auto e : got) {
    // Before the flush, index 0 is still marked dead and the other reserved indices lie past the
    // table.
    EXPECT_FALSE(s.alive(e));
    bits.push_back(e.to_bits());
  }
  std::sort(bits.begin(), bits.end());
  EXPECT_EQ(std::unique(bits.begin(), bits.end()), bits.end()) << "reserved entities must be distinct";
  EXPECT_NE(std::find(got.begin(), got.end(), Entity(0, kFirstGeneration + 1)), got.end()) << "the free index is reserved first";
  const Entity next = s.spawn();  // flushes
  for (auto e : got) EXPECT_TRUE(s.alive(e));
  // One reservation took the free index 0 and the other 63 took 2 to 64. The flush grows the table
  // from 2 to 65 slots, so the spawn appends index 65.
  EXPECT_EQ(next.index(), 65u);
}

TEST(Resources, InsertGetTake) {
  Resources r;
  EXPECT_EQ(r.get<int>(), nullptr);
  r.insert<int>(3);
  r.insert<int>(4);
  EXPECT_EQ(*r.get<int>(), 4);
  EXPECT_EQ(r.get_or_insert_with<std::string>([] { return std::string("x"); }), "x");
  // The slot is already filled, so the second maker is not called and "x" stays.
  EXPECT_EQ(r.get_or_insert_with<std::string>([] { return std::string("y"); }), "x");
  EXPECT_EQ(r.take<int>(), 4);
  EXPECT_FALSE(r.contains<int>());
  EXPECT_FALSE(r.take<int>().has_value());
}

}  // namespace
}  // namespace tarvel::ecs
