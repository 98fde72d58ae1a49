/*
 * Checks the arithmetic that spreads items evenly over a span, and the step that gathers those
 * items from a selection. Collected entities carry their world-space box, the spread turns boxes
 * into offsets along one axis, and very small moves are left out. The first two tests work on
 * plain values without a world; the last builds entities to show which ones are skipped and how a
 * transform changes the box.
 */
#include <gtest/gtest.h>

#include <numbers>
#include <vector>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/distribute.hpp"
#include "tarvel/core/world.hpp"

namespace {

using tarvel::core::BoundedEntity;
using tarvel::core::EntityOffset;
using tarvel::core::Rect;
using tarvel::ecs::Entity;

// The generation is fixed at 1, so entities made here compare equal exactly when their index does.
Entity e(std::uint32_t index) { return Entity(index, 1); }

TEST(PushOffsetIfSignificant, KeepsOnlyMovesLongerThanAHundredth) {
  struct Case {
    float dx, dy;
    bool kept;
  };
  // The length of the move decides, not either axis: 0.008 on both axes is kept although each is
  // below 0.01. A move of exactly 0.01 is dropped.
  const Case cases[] = {
      {0.005f, 0, false}, {0.011f, 0, true}, {0.01f, 0, false}, {0, -0.011f, true},
      {0.008f, 0.008f, true},  // 1.28e-4 together
      {0, 0, false},
  };
  for (const auto& c : cases) {
    std::vector<EntityOffset> out;
    tarvel::core::push_offset_if_significant(out, e(1), c.dx, c.dy);
    EXPECT_EQ(out.size(), c.kept ? 1u : 0u) << c.dx << ", " << c.dy;
  }
}

// The want list holds only the items that have to move; one already in place is expected to be
// absent, not present with a zero offset.
struct DistributeCase {
  const char* what;
  std::vector<BoundedEntity> items;
  Rect span;
  bool horizontal;
  std::vector<EntityOffset> want;
};

TEST(DistributeOffsets, EqualGaps) {
  // The gap is the span minus all widths, shared between neighbours. For three items of 10 in 110
  // it is (110 - 30) / 2 = 40, so the middle one starts at 50 instead of 15 and moves by 35. Three
  // of 40 in 100 give -10, so the middle one starts at 30 and moves by 20. With equal centres the
  // gap is 5, and the second item goes from 0 to 15.
  const DistributeCase cases[] = {
      {"no items", {}, {0, 0, 100, 100}, true, {}},
      {"one item already at the span start", {{e(1), {5, 0, 15, 10}}}, {5, 0, 15, 10}, true, {}},
      {"one item moved to the span start", {{e(1), {5, 0, 15, 10}}}, {0, 0, 15, 10}, true, {{e(1), -5, 0}}},
      {"three of width 10: middle moves by 35",
       {{e(1), {0, 0, 10, 10}}, {e(2), {15, 0, 25, 10}}, {e(3), {100, 0, 110, 10}}},
       {0, 0, 110, 10},
       true,
       {{e(2), 35, 0}}},
      {"order comes from centres, not the list",
       {{e(3), {100, 0, 110, 10}}, {e(2), {15, 0, 25, 10}}, {e(1), {0, 0, 10, 10}}},
       {0, 0, 110, 10},
       true,
       {{e(2), 35, 0}}},
      {"vertical axis",
       {{e(1), {0, 0, 10, 10}}, {e(2), {0, 15, 10, 25}}, {e(3), {0, 100, 10, 110}}},
       {0, 0, 10, 110},
       false,
       {{e(2), 0, 35}}},
      {"longer than the span: negative gap",
       {{e(1), {0, 0, 40, 10}}, {e(2), {10, 0, 50, 10}}, {e(3), {60, 0, 100, 10}}},
       {0, 0, 100, 10},
       true,
       {{e(2), 20, 0}}},
      // Same centre: the first given takes the earlier place.
      {"equal centres keep the caller's order",
       {{e(7), {0, 0, 10, 10}}, {e(2), {0, 0, 10, 10}}, {e(9), {30, 0, 40, 10}}},
       {0, 0, 40, 10},
       true,
       {{e(2), 15, 0}}},
  };
  for (const auto& c : cases) {
    std::vector<EntityOffset> out{{e(99), 1, 1}};  // appended to, never cleared
    tarvel::core::distribute_offsets(out, c.items, c.span, c.horizontal);
    std::vector<EntityOffset> want{{e(99), 1, 1}};
    want.insert(want.end(), c.want.begin(), c.want.end());
    EXPECT_EQ(out, want) << c.what;
  }
}

TEST(FindEntityWithBounds, SkipsLockedAndBoxlessAndMapsByTransform) {
  tarvel::core::World world;
  const Entity locked = world.spawn_empty_entity();
  ASSERT_TRUE(world.insert(locked, tarvel::core::BoundingBox{0, 0, 10, 10}));
  ASSERT_TRUE(world.insert(locked, tarvel::core::Locked{}));
  const Entity plain = world.spawn_empty_entity();
  ASSERT_TRUE(world.insert(plain, tarvel::core::BoundingBox{1, 2, 3, 4}));
  const Entity boxless = world.spawn_empty_entity();
  ASSERT_TRUE(world.insert(boxless, tarvel::core::Transform{}));
  const Entity placed = world.spawn_empty_entity();
  ASSERT_TRUE(world.insert(placed, tarvel::core::BoundingBox{0, 0, 10, 2}));
  // The box lies at 100..110 by 50..52 with its centre at (105, 51). A quarter turn about that
  // centre swaps the extents to 104..106 by 46..56.
  ASSERT_TRUE(world.insert(placed, tarvel::core::Transform{100, 50, 1, 1, std::numbers::pi_v<float> / 2, 0}));

  const std::vector<Entity> selection{locked, plain, boxless, placed};
  const auto items = tarvel::core::collect_entities_with_bounds(world, selection);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].entity, plain);
  // Without a Transform the box is taken as world coordinates unchanged.
  EXPECT_EQ(items[0].bounds, (Rect{1, 2, 3, 4}));
  EXPECT_EQ(items[1].entity, placed);
  EXPECT_NEAR(items[1].bounds.min_x, 104, 1e-4);
  EXPECT_NEAR(items[1].bounds.min_y, 46, 1e-4);
  EXPECT_NEAR(items[1].bounds.max_x, 106, 1e-4);
  EXPECT_NEAR(items[1].bounds.max_y, 56, 1e-4);

  // The lazy form stops at each item and ends with none.
  std::size_t cursor = 0;
  EXPECT_EQ(tarvel::core::find_entity_with_bounds(world, selection, cursor)->entity, plain);
  // The cursor has passed the locked entity and the one returned, so it points at the next entry
  // to look at.
  EXPECT_EQ(cursor, 2u);
  EXPECT_EQ(tarvel::core::find_entity_with_bounds(world, selection, cursor)->entity, placed);
  EXPECT_FALSE(tarvel::core::find_entity_with_bounds(world, selection, cursor));
}

}  // namespace
