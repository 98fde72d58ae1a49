/*
 * Checks laser trails, which are kept per string key as a list of timed points plus one colour.
 * Points go in through laser_trail_add_point with their own time in milliseconds, and the activity
 * check and the prune are then given the current time to judge ages against. The tests pin the cap
 * on points, the age limit and the colour rule on a bare LaserTrails. The last one reaches the
 * same data as a resource of a World.
 */
#include <gtest/gtest.h>

#include <array>

#include "tarvel/core/laser_trail.hpp"
#include "tarvel/core/world.hpp"

namespace {

using tarvel::core::LaserTrails;

constexpr std::array<float, 3> red{1, 0, 0};
constexpr std::array<float, 3> blue{0, 0, 1};

TEST(LaserTrails, KeepsTheNewest256Points) {
  LaserTrails trails;
  // Adds one point more than the cap of 256, so the point with x 0 falls off the front and x runs
  // from 1 to 256.
  for (int i = 0; i < 257; ++i) tarvel::core::laser_trail_add_point(trails, "local", float(i), 0, i, red);
  const auto& points = trails.trails.at("local").points;
  ASSERT_EQ(points.size(), 256u);
  EXPECT_EQ(points.front().x, 1);
  EXPECT_EQ(points.back().x, 256);
}

TEST(LaserTrails, NewPointRecoloursTheWholeTrail) {
  LaserTrails trails;
  tarvel::core::laser_trail_add_point(trails, "s1", 0, 0, 0, red);
  tarvel::core::laser_trail_add_point(trails, "s1", 1, 1, 1, blue);
  tarvel::core::laser_trail_add_point(trails, "s2", 1, 1, 1, red);
  EXPECT_EQ(trails.trails.at("s1").color, blue);
  EXPECT_EQ(trails.trails.at("s1").points.size(), 2u);
  EXPECT_EQ(trails.trails.at("s2").color, red);
}

TEST(LaserTrails, PruneAndActivityUseAnExclusive2000msLimit) {
  struct Case {
    double point_age_ms;
    bool kept;
  };
  // A point aged 1999.5 is stamped 8000.5 and survives at time 10000, while one stamped exactly
  // 8000 has expired.
  const Case cases[] = {{0, true}, {1999.5, true}, {2000, false}, {5000, false}};
  for (const auto& c : cases) {
    LaserTrails trails;
    tarvel::core::laser_trail_add_point(trails, "t", 0, 0, 10000 - c.point_age_ms, red);
    // Asked before the prune, while the expired point is still stored, so the answer has to come
    // from its age.
    EXPECT_EQ(tarvel::core::laser_trails_active(trails, 10000), c.kept) << c.point_age_ms;
    tarvel::core::laser_trails_prune(trails, 10000);
    // Losing its last point removes the trail's map entry too, not just the point.
    EXPECT_EQ(trails.trails.contains("t"), c.kept) << c.point_age_ms;
  }
}

TEST(LaserTrails, PruneDropsOldPointsInOrder) {
  LaserTrails trails;
  for (int i = 0; i < 5; ++i) tarvel::core::laser_trail_add_point(trails, "t", float(i), 0, 1000.0 * i, red);
  // At 4500 the ages are 4500, 3500, 2500, 1500 and 500, so only the points with x 3 and 4 are
  // under the limit.
  tarvel::core::laser_trails_prune(trails, 4500);
  const auto& points = trails.trails.at("t").points;
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0].x, 3);
  EXPECT_EQ(points[1].x, 4);
}

TEST(LaserTrails, ResourceIsInsertedOnFirstUse) {
  tarvel::core::World world;
  EXPECT_EQ(world.resources().get<LaserTrails>(), nullptr);
  tarvel::core::laser_trail_add_point(tarvel::core::laser_trails_mut(world), "local", 0, 0, 0, red);
  ASSERT_NE(world.resources().get<LaserTrails>(), nullptr);
  // A second call must return the resource already there, still holding the trail, not a fresh
  // one.
  EXPECT_EQ(tarvel::core::laser_trails_mut(world).trails.size(), 1u);
}

}  // namespace
