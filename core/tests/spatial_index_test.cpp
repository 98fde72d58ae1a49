/*
 * Checks a rectangle index that keeps one envelope per entity and answers which entities meet a
 * query box. Updates, removals, clears and whole rebuilds change the index, and the tests then
 * look at both the query results and the envelopes map, since the two must stay in step. Small
 * cases with known answers cover shared edges, corners in any order, NaN and inverted rectangles.
 * Two seeded random tests compare larger contents with a linear scan and a packed index with one
 * filled by insertion.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "tarvel/core/spatial/spatial_index.hpp"

namespace {

using tarvel::core::Rect;
using tarvel::core::SpatialIndex;
using tarvel::core::Vec2;
using tarvel::ecs::Entity;

// The generation is fixed at 1, so entities differ, and sort, by index alone.
Entity e(std::uint32_t index) { return Entity(index, 1); }

std::vector<Entity> sorted(std::vector<Entity> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Sorts the hits so that tests don't depend on the order in which the index finds them. Expected
// lists must therefore be in ascending entity order.
std::vector<Entity> query(const SpatialIndex& index, Vec2 a, Vec2 b) {
  return sorted(tarvel::core::spatial_query_rect(index, a, b));
}

TEST(SpatialIndex, QueryIsInclusiveAndTakesCornersInAnyOrder) {
  auto index = tarvel::core::spatial_index_new();
  tarvel::core::spatial_update_entity(index, e(1), {0, 0, 10, 10});
  tarvel::core::spatial_update_entity(index, e(2), {20, 0, 30, 10});
  struct Case {
    const char* what;
    Vec2 a, b;
    std::vector<Entity> want;
  };
  // Entity 1 covers x 0 to 10 and entity 2 covers x 20 to 30. The corners (25, 12) and (5, 2) make
  // the box x 5 to 25, y 2 to 12, which meets both, while x 11 to 19 falls strictly between them.
  const Case cases[] = {
      {"touches the right edge of 1 only", {10, 5}, {15, 6}, {e(1)}},
      {"touches a corner", {-5, -5}, {0, 0}, {e(1)}},
      {"corners given max first", {25, 12}, {5, 2}, {e(1), e(2)}},
      {"gap between them", {11, 0}, {19, 10}, {}},
      {"degenerate point inside", {25, 5}, {25, 5}, {e(2)}},
  };
  for (const auto& c : cases) EXPECT_EQ(query(index, c.a, c.b), c.want) << c.what;
}

TEST(SpatialIndex, EmptyIndexAnswersNothing) {
  const auto index = tarvel::core::spatial_index_new();
  EXPECT_TRUE(tarvel::core::spatial_query_rect(index, {-1e9f, -1e9f}, {1e9f, 1e9f}).empty());
}

TEST(SpatialIndex, UpdateMovesTheOnlyLeaf) {
  auto index = tarvel::core::spatial_index_new();
  tarvel::core::spatial_update_entity(index, e(1), {0, 0, 10, 10});
  // Updating a known entity must replace its leaf. A stale one would still answer at the old place
  // or list the entity twice in the wide query below.
  tarvel::core::spatial_update_entity(index, e(1), {100, 100, 110, 110});
  EXPECT_TRUE(query(index, {0, 0}, {10, 10}).empty());
  EXPECT_EQ(query(index, {-1000, -1000}, {1000, 1000}), std::vector<Entity>{e(1)});
  EXPECT_EQ(index.envelopes.size(), 1u);
  EXPECT_EQ(index.envelopes.at(e(1)), (Rect{100, 100, 110, 110}));
}

TEST(SpatialIndex, RemoveTakesOnlyThatEntity) {
  auto index = tarvel::core::spatial_index_new();
  // Same envelope for both: removal must pick the leaf by entity.
  tarvel::core::spatial_update_entity(index, e(1), {0, 0, 10, 10});
  tarvel::core::spatial_update_entity(index, e(2), {0, 0, 10, 10});
  // Entity 7 was never added, so removing it must change nothing.
  tarvel::core::rtree_remove_entity(index, e(7));
  EXPECT_EQ(query(index, {0, 0}, {1, 1}), (std::vector<Entity>{e(1), e(2)}));
  tarvel::core::rtree_remove_entity(index, e(1));
  EXPECT_EQ(query(index, {0, 0}, {1, 1}), std::vector<Entity>{e(2)});
  EXPECT_FALSE(index.envelopes.contains(e(1)));
}

TEST(SpatialIndex, ClearEmptiesAndAcceptsReinsertion) {
  auto index = tarvel::core::spatial_index_new();
  // Fifty identical boxes give the index more than a single leaf to clear and leave position no
  // way to tell entities apart.
  for (std::uint32_t i = 0; i < 50; ++i) tarvel::core::spatial_update_entity(index, e(i), {0, 0, 1, 1});
  tarvel::core::spatial_clear(index);
  EXPECT_TRUE(index.envelopes.empty());
  EXPECT_TRUE(query(index, {0, 0}, {1, 1}).empty());
  tarvel::core::spatial_update_entity(index, e(3), {0, 0, 1, 1});
  EXPECT_EQ(query(index, {0, 0}, {1, 1}), std::vector<Entity>{e(3)});
}

TEST(SpatialIndex, NanRectangleIsNotStoredAndHidesNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto index = tarvel::core::spatial_index_new();
  tarvel::core::spatial_update_entity(index, e(1), {0, 0, 10, 10});
  // An update with a NaN corner also drops the rectangle stored before, so entity 1 is gone rather
  // than left at its old place.
  tarvel::core::spatial_update_entity(index, e(1), {nan, 0, 10, 10});
  EXPECT_FALSE(index.envelopes.contains(e(1)));
  for (std::uint32_t i = 2; i < 200; ++i) {
    const float d = static_cast<float>(i);
    tarvel::core::spatial_update_entity(index, e(i), {d, d, d + 1, d + 1});
    if (i % 7 == 0) tarvel::core::spatial_update_entity(index, e(1000 + i), {nan, nan, nan, nan});
  }
  // Indices 2 to 199 make 198 good rectangles. Entity 1 and the NaN entities from 1007 up must not
  // appear, nor keep any good one from being found.
  EXPECT_EQ(query(index, {-1e6f, -1e6f}, {1e6f, 1e6f}).size(), 198u);
}

TEST(SpatialIndex, InvertedRectangleIsStoredInOrder) {
  auto index = tarvel::core::spatial_index_new();
  tarvel::core::spatial_update_entity(index, e(1), {10, 10, 0, 0});
  // Only x is reversed here. Each axis is put in order by itself, giving -5 to 5 on both, so the
  // query box from 1 to 2 lies inside both entities.
  tarvel::core::spatial_update_entity(index, e(2), {5, -5, -5, 5});
  EXPECT_EQ(index.envelopes.at(e(1)), (Rect{0, 0, 10, 10}));
  EXPECT_EQ(query(index, {1, 1}, {2, 2}), (std::vector<Entity>{e(1), e(2)}));
  std::vector<std::pair<Entity, Rect>> items{{e(3), {4, 4, 3, 3}}};
  // The rebuild path must order corners as well: (4, 4, 3, 3) becomes 3 to 4 on each axis and so
  // contains the point 3.5. Entities 1 and 2 contain that point too, and their absence shows that
  // the old contents were replaced.
  tarvel::core::spatial_rebuild(index, items);
  EXPECT_EQ(query(index, {3.5f, 3.5f}, {3.5f, 3.5f}), std::vector<Entity>{e(3)});
}

// Random inserts, moves and removals checked against a linear scan.
TEST(SpatialIndex, AgreesWithLinearScanUnderChurn) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> pos(0, 1000);
  std::uniform_real_distribution<float> size(0, 60);
  std::uniform_int_distribution<std::uint32_t> pick(0, 299);
  auto index = tarvel::core::spatial_index_new();
  // The reference model: slot i holds the rectangle of entity i, or nothing while that entity is
  // absent.
  std::vector<std::optional<Rect>> truth(300);
  for (int step = 0; step < 3000; ++step) {
    const std::uint32_t id = pick(rng);
    // Every fifth step removes, often an entity that is absent, which must be harmless. The other
    // steps insert, or move an entity already there.
    if (step % 5 == 4) {
      tarvel::core::rtree_remove_entity(index, e(id));
      truth[id].reset();
    } else {
      const float x = pos(rng), y = pos(rng);
      const Rect r{x, y, x + size(rng), y + size(rng)};
      tarvel::core::spatial_update_entity(index, e(id), r);
      truth[id] = r;
    }
    if (step % 100 == 0) {
      const float x = pos(rng), y = pos(rng);
      const Rect q{x, y, x + 150, y + 150};
      std::vector<Entity> want;
      // Walking the slots upwards yields the expected list already sorted, as the query helper
      // returns it.
      for (std::uint32_t i = 0; i < truth.size(); ++i) {
        const auto& r = truth[i];
        // All four comparisons include equality, to match an index that counts touching edges as a
        // hit.
        if (r && r->min_x <= q.max_x && q.min_x <= r->max_x && r->min_y <= q.max_y && q.min_y <= r->max_y) {
          want.push_back(e(i));
        }
      }
      ASSERT_EQ(query(index, {q.min_x, q.min_y}, {q.max_x, q.max_y}), want) << "step " << step;
    }
  }
}

TEST(SpatialIndex, PackedRebuildAnswersLikeInsertion) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> pos(0, 1000);
  std::uniform_real_distribution<float> size(0, 40);
  std::vector<std::pair<Entity, Rect>> items;
  for (std::uint32_t i = 0; i < 500; ++i) {
    const float x = pos(rng), y = pos(rng);
    // Items 400 to 499 reuse entities 0 to 99, and the later rectangle must win in both indexes.
    items.emplace_back(e(i % 400), Rect{x, y, x + size(rng), y + size(rng)});  // 100 entities given twice
  }
  // The last item for entity 7 is NaN, so neither index may keep its earlier rectangle. That
  // leaves 399 of the 400 entities.
  items.emplace_back(e(7), Rect{std::nanf(""), 0, 1, 1});
  auto inserted = tarvel::core::spatial_index_new();
  for (const auto& [entity, rect] : items) tarvel::core::spatial_update_entity(inserted, entity, rect);
  auto packed = tarvel::core::spatial_index_new();
  tarvel::core::spatial_update_entity(packed, e(9999), {0, 0, 1000, 1000});  // dropped by the rebuild
  tarvel::core::spatial_rebuild(packed, items);
  // Compares the stored rectangles first. The queries below then test the search structures, which
  // may differ in shape as long as they find the same entities.
  EXPECT_EQ(packed.envelopes, inserted.envelopes);
  for (int k = 0; k < 50; ++k) {
    const Vec2 a{pos(rng), pos(rng)};
    const Vec2 b{a.x + 100, a.y + 100};
    ASSERT_EQ(query(packed, a, b), query(inserted, a, b)) << k;
  }
  // Still an ordinary index afterwards.
  tarvel::core::spatial_update_entity(packed, e(1), {5000, 5000, 5001, 5001});
  tarvel::core::rtree_remove_entity(packed, e(2));
  // The random boxes end at 1040 at most, so only the moved entity 1 can be out here.
  EXPECT_EQ(query(packed, {4999, 4999}, {6000, 6000}), std::vector<Entity>{e(1)});
  EXPECT_FALSE(packed.envelopes.contains(e(2)));
}

}  // namespace
