// Bound elbow routing in the line plugin: end sides and stubs, path tidying,
// the world walk for obstacles and neighbours, the fallback path, the bound
// route search and re-routing one connector, on small worlds built here.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/contour.hpp"
#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line-element/gaps.hpp"
#include "tarvel/plugins/line-element/route_checks.hpp"
#include "tarvel/plugins/line-element/router.hpp"
#include "tarvel/plugins/line/bound_elbow_route.hpp"
#include "tarvel/plugins/line/elbow_fallback.hpp"
#include "tarvel/plugins/line/label.hpp"
#include "tarvel/plugins/line/line_world_system.hpp"
#include "tarvel/plugins/line/routing_index.hpp"
#include "tarvel/plugins/line/routing_measures.hpp"
#include "tarvel/plugins/line/routing_obstacles.hpp"

namespace tarvel::plugin_line {
namespace {

using namespace plugin_line_element;
using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;

// A present transform, as opposed to std::nullopt. The tests below pass one or the other because
// the end helpers judge a side only when they have its transform: with std::nullopt,
// ends_leave_sides_outward accepts even a path that leaves the wrong way.
const core::Transform kIdentity{};

// Compares point by point to within 1e-3. The ASSERT keeps the loop from indexing past a shorter
// result, but it leaves only this helper: the calling test carries on after a size mismatch.
void expect_path(const Path& got, const Path& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(got[i].first, want[i].first, 1e-3) << i;
    EXPECT_NEAR(got[i].second, want[i].second, 1e-3) << i;
  }
}

// A small world with two builders. Entities get their components in the order of the calls, and
// several tests rely on it: two boards built by the same calls are compared shape by shape and
// elbow by elbow.
struct Board {
  core::World world;
  // x and y are the centre, since the box and the rectangle are laid out around the local origin.
  // shape(100, 50, 80, 40) therefore spans 60 to 140 across and 30 to 70 up.
  ecs::Entity shape(float x, float y, float w, float h) {
    const ecs::Entity e = world.spawn_empty_entity();
    EXPECT_TRUE(world.insert(e, core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2}));
    EXPECT_TRUE(world.insert(e, core::Transform{x, y, 1, 1, 0, 0}));
    EXPECT_TRUE(world.insert(e, Geometry::sized(GeometryKind::Rect, w, h)));
    return e;
  }
  // Builds an orthogonal polyline bound at both ends. The points go in as given, without being
  // routed or checked against the bindings, so a test may start from a path that does not touch
  // its shapes. The bounding box starts out as a default one.
  ecs::Entity elbow(std::vector<LinePoint> points, BindingEnd start, BindingEnd end) {
    const ecs::Entity e = world.spawn_empty_entity();
    PolylineGeometry g;
    g.points = std::move(points);
    g.orthogonal = true;
    EXPECT_TRUE(world.insert(e, core::BoundingBox{}));
    EXPECT_TRUE(world.insert(e, core::Transform{}));
    EXPECT_TRUE(world.insert(e, std::move(g)));
    EXPECT_TRUE(world.insert(e, LineBinding{start, end}));
    return e;
  }
};

// Sides run 0 top, 1 right, 2 bottom, 3 left, with y growing upwards. An end made here may be
// moved to another side by the route search, while one made by fixed_end keeps its side and its
// place along it.
BindingEnd auto_end(ecs::Entity target, BindingSide side) { return {std::nullopt, BindingAnchor::auto_center(side), target}; }
BindingEnd fixed_end(ecs::Entity target, BindingSide side, float t) {
  return {std::nullopt, BindingAnchor::fixed_side(side, t), target};
}

// Checks the pure helpers that need no world: the order in which sides are tried, the stub length,
// and whether a path leaves and enters its sides from outside.
TEST(ElbowSides, OrderStubsAndOutwardTests) {
  // The stored side comes first and the others follow in ascending order without it, so 2 gives 2,
  // 0, 1, 3.
  EXPECT_EQ(side_try_order(2), (std::array<BindingSide, 4>{2, 0, 1, 3}));
  EXPECT_EQ(side_try_order(0), (std::array<BindingSide, 4>{0, 1, 2, 3}));
  struct Case {
    float dx;
    BindingSide s, e;
    float stub;
  };
  // Opposite sides get 0.45 of the distance, capped at 60: 100 gives 45, and 400 would give 180
  // but gives 60. At 10 the share would be 4.5, yet 10 is expected. Sides that are not opposite,
  // or a missing side, get the full 60. The pair 3 and 1 counts as opposite even though the two
  // sides face away from each other here.
  for (const Case& c : {Case{100, 1, 3, 45}, Case{10, 1, 3, 10}, Case{400, 1, 3, 60}, Case{100, 1, 0, 60},
                       Case{100, 3, 1, 45}, Case{100, kNoSide, 3, 60}}) {
    const Path p{{0, 0}, {c.dx, 0}};
    EXPECT_FLOAT_EQ(elbow_stub_length(p, c.s, c.e), c.stub) << c.dx;
  }
  // The same share applies on the vertical axis for sides 2 and 0: 0.45 of 100 is 45.
  EXPECT_FLOAT_EQ(elbow_stub_length(Path{{0, 0}, {0, 100}}, 2, 0), 45);
  // Leaves to the left by 20, then climbs by 50. That is outward for side 3 but runs into the
  // shape for side 1, and the last segment arrives moving up.
  const Path inward{{0, 0}, {-20, 0}, {-20, 50}};
  EXPECT_TRUE(ends_leave_sides_outward(inward, kNoSide, kIdentity, kNoSide, kIdentity));
  // Both sides are wrong for this path, but without transforms neither end is judged.
  EXPECT_TRUE(ends_leave_sides_outward(inward, 1, std::nullopt, 0, std::nullopt));
  EXPECT_FALSE(ends_leave_sides_outward(inward, 1, kIdentity, kNoSide, kIdentity));
  EXPECT_TRUE(ends_leave_sides_outward(inward, 3, kIdentity, 2, kIdentity));  // arrives at the bottom from below
  EXPECT_FALSE(ends_leave_sides_outward(inward, 3, kIdentity, 0, kIdentity));  // reaches the top from inside
  // A single point has no segment whose direction could be tested, so it fails even with no sides
  // given.
  EXPECT_FALSE(ends_leave_sides_outward(Path{{0, 0}}, kNoSide, kIdentity, kNoSide, kIdentity));
  EXPECT_FALSE(ends_have_stub_length(inward, 3, kIdentity, 0, kIdentity));
  // Both end segments are exactly 60 long, the full stub for sides that are not opposite, so a
  // length equal to the stub is enough.
  EXPECT_TRUE(ends_have_stub_length(Path{{0, 0}, {-60, 0}, {-60, 100}, {200, 100}, {200, 40}}, 3, kIdentity, 0,
                                    kIdentity));
}

TEST(ElbowSides, ExtendAndEnforceStubs) {
  Path shortstub{{0, 0}, {10, 0}, {10, 100}, {200, 100}};
  // Only the start has a side, so the stub is 60. The second point moves from x = 10 to 60 and the
  // third moves with it, which keeps the segment between them vertical.
  extend_end_stubs(shortstub, 1, kIdentity, kNoSide, std::nullopt);
  expect_path(shortstub, {{0, 0}, {60, 0}, {60, 100}, {200, 100}});
  Path inward{{0, 0}, {-10, 0}, {-10, 100}, {200, 100}};
  const Path before = inward;
  // The first segment points left while side 1 faces right. Lengthening it would not make it a
  // stub, so the path has to come back untouched.
  extend_end_stubs(inward, 1, kIdentity, kNoSide, std::nullopt);
  EXPECT_EQ(inward, before);
  Path longstub{{0, 0}, {80, 0}, {80, 100}, {200, 100}};
  const Path long_before = longstub;
  // A first segment of 80 is already longer than the 60 needed and must not be cut back to it.
  extend_end_stubs(longstub, 1, kIdentity, kNoSide, std::nullopt);
  EXPECT_EQ(longstub, long_before);

  Path two{{0, 0}, {100, 50}};
  // Works on the raw pair of ends and only inserts stub points, so the middle piece from (45, 0)
  // to (55, 50) is still slanted. The stub of 45 is 0.45 of the horizontal distance of 100, not of
  // the slanted length of about 112.
  enforce_elbow_end_stubs(two, 1, kIdentity, 3, kIdentity);
  expect_path(two, {{0, 0}, {45, 0}, {55, 50}, {100, 50}});
  Path same{{0, 0}, {0, 0.005f}};
  // The ends are 0.005 apart and have no transforms, so no stub points are added.
  enforce_elbow_end_stubs(same, 1, std::nullopt, 3, std::nullopt);
  EXPECT_EQ(same.size(), 2u);
}

TEST(ElbowSides, EndPointsPerSide) {
  Board b;
  const ecs::Entity a = b.shape(100, 50, 80, 40);
  // Asks for the point on one given side, whatever side the end has stored. An empty result means
  // the end cannot use that side.
  const auto box_point = [&](const BindingEnd& end, BindingSide side) {
    return bound_end_box_point_for_side(end, b.world, side, nullptr);
  };
  // An end made by auto_end answers for sides other than its stored 0. The shape spans 60 to 140
  // and 30 to 70, so the right side's middle is (140, 50), and the top and bottom are at y = 70
  // and 30.
  EXPECT_EQ(box_point(auto_end(a, 0), 1), (LinePoint{140, 50}));
  EXPECT_EQ(box_point(auto_end(a, 0), 0), (LinePoint{100, 70}));
  EXPECT_EQ(box_point(auto_end(a, 0), 2), (LinePoint{100, 30}));
  // A fixed end gives no point for a side that is not its own; this is what holds it in place
  // during a search over sides.
  EXPECT_FALSE(box_point(fixed_end(a, 3, 0.25f), 1));
  const auto fixed = box_point(fixed_end(a, 3, 0.25f), 3);
  ASSERT_TRUE(fixed);
  // On the left side the fraction runs from the bottom up: 30 + 0.25 * 40 = 40, at x = 60.
  EXPECT_NEAR(fixed->first, 60, 1e-4);
  EXPECT_NEAR(fixed->second, 40, 1e-4);
  // A bounding box alone is not enough to place an end point, and neither is an entity with no
  // components; both give an empty result instead of a guess at the origin.
  const ecs::Entity bare = b.world.spawn_empty_entity();
  ASSERT_TRUE(b.world.insert(bare, core::BoundingBox{-5, -5, 5, 5}));
  EXPECT_FALSE(box_point(auto_end(bare, 0), 0));
  EXPECT_FALSE(box_point(auto_end(b.world.spawn_empty_entity(), 0), 0));
  EXPECT_EQ(bound_end_outline_point_for_side(auto_end(a, 0), b.world, 3, nullptr), (LinePoint{60, 50}));
}

TEST(ElbowTidy, Operations) {
  // A slanted segment gets one corner. Start side 1 makes the first leg horizontal, so the corner
  // is (100, 0); start side 0 makes it vertical, so the corner is (0, 50). With end side 3 alone
  // the corner is again (100, 0).
  expect_path(orthogonalize_path(Path{{0, 0}, {100, 50}}, 1, kNoSide), {{0, 0}, {100, 0}, {100, 50}});
  expect_path(orthogonalize_path(Path{{0, 0}, {100, 50}}, kNoSide, 3), {{0, 0}, {100, 0}, {100, 50}});
  expect_path(orthogonalize_path(Path{{0, 0}, {100, 50}}, 0, kNoSide), {{0, 0}, {0, 50}, {100, 50}});

  // The spike up to y = 40 comes back to within 0.3 of where it left, so it goes, and the points
  // left over on the line go with it.
  expect_path(simplify_elbow_path(Path{{0, 0}, {50, 0}, {50, 40}, {50, 0.3f}, {100, 0}}, false, false),
              {{0, 0}, {100, 0}});
  // A whole loop returns to within 0.2 of the start. Everything between the first point and the
  // one after the loop is removed.
  expect_path(simplify_elbow_path(Path{{0, 0}, {0, 50}, {30, 50}, {30, 0}, {0.2f, 0}, {0.2f, -40}}, false, false),
              {{0, 0}, {0.2f, -40}});
  // keep_start: the stub point survives the corner pass.
  const Path kept = simplify_elbow_path(Path{{0, 0}, {20, 0}, {40, 0}, {40, 50}}, true, false);
  EXPECT_EQ(kept[1], (LinePoint{20, 0}));

  // Both paths are straight lines, so this is not about true collinearity. The middle point goes
  // only when the path stays nearly on one axis: a drift of 1 in x per step is already too much,
  // while 0.9 is accepted.
  Path exact{{0, 0}, {1, 10}, {2, 20}};
  drop_collinear_points(exact);
  EXPECT_EQ(exact.size(), 3u);
  Path near{{0, 0}, {0.9f, 10}, {1.8f, 20}};
  drop_collinear_points(near);
  EXPECT_EQ(near.size(), 2u);

  // Height of the step between two horizontal runs, and whether it should be removed. The pair 32
  // and 33 pins down the limit, which is inclusive.
  struct Jog {
    float middle;
    bool straightened;
  };
  for (const Jog& j : {Jog{32, true}, Jog{33, false}}) {
    const Path p{{0, 0}, {100, 0}, {100, j.middle}, {200, j.middle}, {200, 300}};
    EXPECT_EQ(straighten_end_jog(p, kNoSide, kNoSide, {}, true).has_value(), j.straightened) << j.middle;
  }
  // At a bound start on side 1 the new first segment must be horizontal.
  const Path vertical_start{{0, 0}, {0, 100}, {20, 100}, {20, 200}, {300, 200}};
  EXPECT_TRUE(straighten_end_jog(vertical_start, kNoSide, kNoSide, {}, true));
  EXPECT_FALSE(straighten_end_jog(vertical_start, 1, kNoSide, {}, true));
}

TEST(ElbowTidy, FacingShortcutAndFit) {
  // Facing sides 1 and 3: a symmetric Z.
  Path p{{0, 0}, {30, 0}, {30, 80}, {170, 80}, {200, 80}};
  // The middle leg ends up at x = 85, halfway between the start at 0 and the point at 170 before
  // the end, rather than at 100, halfway between the two ends.
  tidy_elbow_path(p, 1, kIdentity, 3, kIdentity, {});
  expect_path(p, {{0, 0}, {85, 0}, {85, 80}, {200, 80}});
  // Refused when it hits an obstacle the path did not.
  Path q{{0, 0}, {30, 0}, {30, 80}, {170, 80}, {200, 80}};
  // The wall covers x from 40 to 60 and y from -20 to 40. The original path turns up at x = 30 and
  // passes over it at y = 80, but the symmetric Z would run along y = 0 straight through it. Only
  // the hit count is checked, so tidying may still change the path in other ways.
  const std::vector<core::Rect> wall{{40, -20, 60, 40}};
  tidy_elbow_path(q, 1, kIdentity, 3, kIdentity, wall);
  EXPECT_EQ(count_path_obstacle_hits(q, wall), 0u);

  // The route was found between slightly different ends. Fitting has to land exactly on the new
  // ones, because a connector must touch its shapes without a gap.
  const auto fitted = fit_route_to_end_points(Path{{0, 0}, {100, 0}, {100, 80}, {200, 80}}, LinePoint{-2, 0},
                                              LinePoint{202, 80}, 1, kIdentity, 3, kIdentity, {});
  ASSERT_TRUE(fitted);
  EXPECT_EQ(fitted->front(), (LinePoint{-2, 0}));
  EXPECT_EQ(fitted->back(), (LinePoint{202, 80}));
  // This obstacle stands across the whole route from y = -200 to 300, so the fitted route cannot
  // be clear and the result is empty rather than a path through it.
  const std::vector<RouteObstacle> blocking{{std::nullopt, {80, -200, 120, 300}}};
  EXPECT_FALSE(fit_route_to_end_points(Path{{0, 0}, {100, 0}, {100, 80}, {200, 80}}, LinePoint{-2, 0},
                                       LinePoint{202, 80}, 1, kIdentity, 3, kIdentity, blocking));
}

TEST(ElbowFallback, FacingSidesAndCoincidingEnds) {
  // With sides facing each other the fallback is a Z whose middle leg sits at half the distance, x
  // = 50.
  const auto facing = fallback_elbow_path({0, 0}, 1, kIdentity, {100, 40}, 3, kIdentity);
  ASSERT_TRUE(facing);
  expect_path(*facing, {{0, 0}, {50, 0}, {50, 40}, {100, 40}});
  // Ends that coincide, or lie 0.005 apart, give no path when there is no transform to build stubs
  // from. With transforms the two stubs lead away from the shared point, so a path exists even at
  // zero distance.
  EXPECT_FALSE(fallback_elbow_path({5, 5}, kNoSide, std::nullopt, {5, 5}, kNoSide, std::nullopt));
  EXPECT_FALSE(fallback_elbow_path({5, 5}, 1, std::nullopt, {5.005f, 5}, 3, std::nullopt));
  const auto stubbed = fallback_elbow_path({5, 5}, 1, kIdentity, {5, 5}, 3, kIdentity);
  ASSERT_TRUE(stubbed);
  EXPECT_GE(stubbed->size(), 2u);
}

// One world holds each kind of entity the two collectors must tell apart: shapes, a group, an open
// polyline, and a straight and a curved line.
TEST(RoutingObstacles, WhatCountsAndWhatCrosses) {
  Board b;
  const ecs::Entity a = b.shape(0, 0, 100, 100);
  const ecs::Entity grouped = b.shape(500, 0, 50, 50);
  const ecs::Entity group = b.world.spawn_empty_entity();
  ASSERT_TRUE(b.world.insert(group, core::BoundingBox{-50, -50, 50, 50}));
  ASSERT_TRUE(b.world.insert(group, core::Transform{500, 0, 1, 1, 0, 0}));
  ASSERT_TRUE(b.world.insert(group, core::Group{}));
  ASSERT_TRUE(b.world.insert(group, core::GroupMembers{{grouped}}));
  const ecs::Entity open = b.elbow({{0, 200}, {300, 200}}, auto_end(a, 0), auto_end(grouped, 0));
  const ecs::Entity straight = b.world.spawn_empty_entity();
  LineGeometry line;
  line.end_x = 100;
  ASSERT_TRUE(b.world.insert(straight, core::Transform{0, 300, 1, 1, 0, 0}));
  ASSERT_TRUE(b.world.insert(straight, line));
  const ecs::Entity curved = b.world.spawn_empty_entity();
  LineGeometry curve = line;
  curve.ctrl1 = LinePoint{30, 50};
  curve.ctrl2 = LinePoint{70, 50};
  ASSERT_TRUE(b.world.insert(curved, core::Transform{0, 400, 1, 1, 0, 0}));
  ASSERT_TRUE(b.world.insert(curved, curve));

  // Targets are not excluded from the obstacles. They are passed so that a group containing one of
  // them can be left out, because its rectangle would otherwise cover the shape the connector has
  // to reach.
  const std::vector<ecs::Entity> targets{a, grouped};
  const auto obstacles = collect_routing_obstacles(b.world, {}, targets, nullptr);
  // Both shapes (a bound target too), no group holding a target, no open polyline.
  ASSERT_EQ(obstacles.size(), 2u);
  EXPECT_EQ(obstacles[0].rect, (core::Rect{-50, -50, 50, 50}));
  // Excluding a leaves only the other shape, as the group still holds a target.
  EXPECT_EQ(collect_obstacle_rects(b.world, std::vector<ecs::Entity>{a}, targets, nullptr).size(), 1u);
  // With only a as target the group no longer holds one, so it counts as well: two shapes and the
  // group make three.
  EXPECT_EQ(collect_routing_obstacles(b.world, {}, std::vector<ecs::Entity>{a}, nullptr).size(), 3u);
  EXPECT_TRUE(is_group_obstacle(b.world, group, std::vector<ecs::Entity>{a}));
  EXPECT_FALSE(is_group_obstacle(b.world, group, targets));
  EXPECT_FALSE(is_closed_or_filled_polyline(b.world, open));

  const auto neighbours = collect_neighbour_connector_paths(b.world, {}, nullptr);
  // Straight and curved lines come before polylines, although the elbow was created first. The
  // straight line contributes its 2 end points and the curve 13 samples; the sum is compared, so
  // the order of those two stays open.
  ASSERT_EQ(neighbours.size(), 3u);
  EXPECT_EQ(neighbours[0].points.size() + neighbours[1].points.size(), 2u + 13u);
  EXPECT_EQ(neighbours[2].points, (std::vector<LinePoint>{{0, 200}, {300, 200}}));

  // One handle entry for two points does not make the segment a curve, although its out handle is
  // set: the bare points come back. With an entry for each point the same segment is sampled into
  // 13 points, that is 12 steps.
  HandleList handles(1);
  handles[0].out = LinePoint{10, 10};
  EXPECT_EQ(polyline_crossing_samples(std::vector<LinePoint>{{0, 0}, {100, 0}}, &handles).size(), 2u);
  HandleList both(2);
  both[0].out = LinePoint{10, 10};
  both[1].in = LinePoint{-10, 10};
  EXPECT_EQ(polyline_crossing_samples(std::vector<LinePoint>{{0, 0}, {100, 0}}, &both).size(), 13u);
  // The path along y = 0 crosses the first rectangle and stays 50 below the second, so the count
  // is one. A path of a single point has no segment and hits nothing.
  const std::vector<RouteObstacle> route_obstacles{{std::nullopt, {40, -10, 60, 10}}, {std::nullopt, {0, 50, 10, 60}}};
  EXPECT_EQ(count_route_obstacle_hits(Path{{0, 0}, {100, 0}}, route_obstacles), 1u);
  EXPECT_EQ(count_route_obstacle_hits(Path{{0, 0}}, route_obstacles), 0u);
}

// Returns the stored points without applying a transform. They are world points only because
// elbow() inserts a default transform; a connector with another transform needs its points mapped
// first.
std::vector<LinePoint> world_points(const core::World& world, ecs::Entity e) {
  return world.get<PolylineGeometry>(e)->points;
}

TEST(BoundElbowRoute, StoredSidesWinTies) {
  // B lies up and to the right of A: top→left and right→bottom both take one bend.
  for (const auto& [s, e] : {std::pair<BindingSide, BindingSide>{0, 3}, {1, 2}}) {
    Board b;
    const ecs::Entity a = b.shape(0, 0, 100, 100);
    const ecs::Entity z = b.shape(400, 400, 100, 100);
    const ecs::Entity c = b.elbow({{0, 50}, {350, 400}}, auto_end(a, s), auto_end(z, e));
    const auto r = find_bound_elbow_route(c, auto_end(a, s), auto_end(z, e), b.world, world_points(b.world, c), false,
                                          *b.world.get<core::Transform>(a), *b.world.get<core::Transform>(z), nullptr);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->start_side, s);
    EXPECT_EQ(r->end_side, e);
    EXPECT_EQ(count_bends(r->path), 1u);
  }
}

// The direct line from (50, 0) to (550, 0) is blocked by a wall spanning x 280 to 320 and y -150
// to 150. The start may change sides to get round it, the end may not.
TEST(BoundElbowRoute, FixedEndsAndObstacles) {
  Board b;
  const ecs::Entity a = b.shape(0, 0, 100, 100);
  const ecs::Entity z = b.shape(600, 0, 100, 100);
  b.shape(300, 0, 40, 300);  // a wall between them
  const BindingEnd start = auto_end(a, 2);
  const BindingEnd end = fixed_end(z, 3, 0.5f);
  const ecs::Entity c = b.elbow({{50, 0}, {550, 0}}, start, end);
  const auto ts = *b.world.get<core::Transform>(a);
  const auto te = *b.world.get<core::Transform>(z);
  const auto r = find_bound_elbow_route(c, start, end, b.world, world_points(b.world, c), false, ts, te, nullptr);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->end_side, 3);
  // Excludes the connector and both of its targets, which leaves just the wall. A route has to
  // touch its targets, so counting them as obstacles would fail good routes.
  const auto walls = collect_routing_obstacles(b.world, std::vector<ecs::Entity>{c, a, z}, {}, nullptr);
  EXPECT_EQ(count_route_obstacle_hits(r->path, walls), 0u);
  EXPECT_TRUE(route_fits_ends(r->path, r->start_side, ts, r->end_side, te, walls));
  // A missing end gives no route, even though both transforms are supplied.
  EXPECT_FALSE(find_bound_elbow_route(c, std::nullopt, end, b.world, world_points(b.world, c), false, ts, te, nullptr));
  // Plain: the router only in the final fit; the route is still clear.
  const auto plain = find_bound_elbow_route(c, start, end, b.world, world_points(b.world, c), true, ts, te, nullptr);
  // Finding nothing is accepted in this mode; only a route that is returned must be clear.
  if (plain) {
    EXPECT_EQ(count_route_obstacle_hits(plain->path, walls), 0u);
  }
}

TEST(BoundElbowRoute, RandomBoardsGiveClearFittedRoutes) {
  // The seed is fixed, but the standard distributions may draw different numbers from it under
  // another standard library. The test therefore asserts properties of the routes and a lower
  // bound on how many were found, not exact paths.
  std::mt19937 rng(1216);
  std::uniform_real_distribution<float> coord(-600, 600), size(40, 120);
  std::uniform_int_distribution<int> side(0, 3);
  int found = 0;
  for (int n = 0; n < 150; ++n) {
    Board b;
    const ecs::Entity a = b.shape(-700, coord(rng), size(rng), size(rng));
    const ecs::Entity z = b.shape(700, coord(rng), size(rng), size(rng));
    // Centres stay within 540 of the middle and half sizes within 60, so no obstacle reaches
    // beyond x = 600. The targets begin at 640 at the nearest, so an end is never buried in an
    // obstacle.
    for (int k = 0; k < 12; ++k) b.shape(coord(rng) * 0.9f, coord(rng), size(rng), size(rng));
    const BindingEnd start = auto_end(a, static_cast<BindingSide>(side(rng)));
    const BindingEnd end = auto_end(z, static_cast<BindingSide>(side(rng)));
    const ecs::Entity c = b.elbow({{-700, 0}, {700, 0}}, start, end);
    const auto ts = *b.world.get<core::Transform>(a);
    const auto te = *b.world.get<core::Transform>(z);
    const auto r = find_bound_elbow_route(c, start, end, b.world, world_points(b.world, c), false, ts, te, nullptr);
    // A crowded board may have no route. Such boards are skipped, and the count at the end keeps
    // the test from passing when nearly all of them are.
    if (!r) continue;
    ++found;
    const auto others = collect_routing_obstacles(b.world, std::vector<ecs::Entity>{c, a, z}, {}, nullptr);
    EXPECT_TRUE(route_fits_ends(r->path, r->start_side, ts, r->end_side, te, others)) << n;
  }
  EXPECT_GT(found, 50);
}

// Routing only the side pairs that could still rank first gives what routing
// every pair gives, on seeded boards of several densities: free and fixed
// ends, old paths of any shape, neighbours to cross, and rotated targets
// (which try every pair).
TEST(BoundElbowRoute, SkippingUnwinnablePairsKeepsTheRoutesOfEveryPair) {
  std::mt19937 rng(54);
  std::uniform_real_distribution<float> unit(0, 1);
  std::uniform_int_distribution<int> side(0, 3);
  int found = 0, compared = 0;
  for (int n = 0; n < 40; ++n) {
    Board b;
    // The same 24 shapes are spread over a half width between 300 and 1200, which takes the boards
    // from crowded to sparse.
    const float spread = 300.0f + 900.0f * unit(rng);
    const auto coord = [&] { return (unit(rng) - 0.5f) * 2.0f * spread; };
    const auto size = [&] { return 30.0f + 90.0f * unit(rng); };
    std::vector<ecs::Entity> shapes;
    for (int k = 0; k < 24; ++k) shapes.push_back(b.shape(coord(), coord(), size(), size()));
    // Shape 0 is the start of connectors 0 and 3, so on every sixth board two of the six
    // connectors leave a rotated target.
    if (n % 6 == 0) b.world.get_mut<core::Transform>(shapes[0])->rotation = 0.4f;
    for (int k = 0; k < 6; ++k) {
      // Starts come from shapes 0 to 2 and ends from 3 to 23, so a connector never joins a shape
      // to itself.
      const ecs::Entity a = shapes[k % 3], z = shapes[3 + (k + n) % 21];
      const BindingSide sa = static_cast<BindingSide>(side(rng)), sz = static_cast<BindingSide>(side(rng));
      // Of the six connectors on a board, number 3 has a fixed start and number 4 a fixed end; the
      // others may change sides at both ends.
      const BindingEnd start = k % 4 == 3 ? fixed_end(a, sa, unit(rng)) : auto_end(a, sa);
      const BindingEnd end = k % 5 == 4 ? fixed_end(z, sz, unit(rng)) : auto_end(z, sz);
      // Old paths have two to five random points and need not be orthogonal or touch the targets,
      // since a search has to accept whatever path was stored.
      std::vector<LinePoint> old{{coord(), coord()}};
      for (int p = 0, m = 1 + n % 4; p < m; ++p) old.push_back({coord(), coord()});
      const ecs::Entity c = b.elbow(old, start, end);
      const auto ts = binding_target_transform(b.world, start);
      const auto te = binding_target_transform(b.world, end);
      const auto points = world_points(b.world, c);
      const auto skipping = find_bound_elbow_route(c, start, end, b.world, points, false, ts, te, nullptr, nullptr,
                                                   SidePairSearch::skip_unwinnable);
      const auto every = find_bound_elbow_route(c, start, end, b.world, points, false, ts, te, nullptr, nullptr,
                                                SidePairSearch::every_pair);
      ++compared;
      found += every.has_value();
      EXPECT_EQ(skipping, every) << n << " " << k;
      // Routed connectors stay on the board as neighbours of the next ones.
      if (every) b.world.get_mut<PolylineGeometry>(c)->points = every->path;
    }
  }
  // 40 boards with six connectors each. The second check requires routes for more than half of
  // them, so that equality is not reached merely by two empty results.
  EXPECT_EQ(compared, 240);
  EXPECT_GT(found, 120);
}

TEST(RerouteBoundConnector, WritesRouteSidesAndBounds) {
  Board b;
  const ecs::Entity a = b.shape(0, 0, 100, 100);
  const ecs::Entity z = b.shape(400, 0, 100, 100);
  const ecs::Entity c = b.elbow({{0, 50}, {0, 120}, {400, 120}, {400, 50}}, auto_end(a, 0), fixed_end(z, 0, 0.5f));
  auto* g = b.world.get_mut<PolylineGeometry>(c);
  // One handle entry for each of the four points, together with the user_routed flag. A new route
  // replaces both, because handles belong to points that no longer exist.
  g->handles = HandleList(4);
  g->user_routed = true;
  reroute_bound_connector(b.world, c);
  const auto& after = *b.world.get<PolylineGeometry>(c);
  EXPECT_FALSE(after.handles);
  EXPECT_FALSE(after.user_routed);
  EXPECT_EQ(b.world.get<LineBinding>(c)->end->anchor.side, 0);  // fixed: keeps its side
  const auto* box = b.world.get<core::BoundingBox>(c);
  // The fixed end is the top middle of the second shape, at x = 400, so the box has to reach at
  // least 50 beyond that end point.
  EXPECT_LE(box->min_x, -50);
  EXPECT_GE(box->max_x, 450);

  // Right of A into the left of Z would be straight: an AutoCenter start moves to side 1.
  Board d;
  const ecs::Entity p = d.shape(0, 0, 100, 100);
  const ecs::Entity q = d.shape(400, 0, 100, 100);
  const ecs::Entity e = d.elbow({{0, 50}, {0, 120}, {350, 120}, {350, 0}}, auto_end(p, 0), auto_end(q, 3));
  // Replaces the default transform with one that moves, scales and turns the connector. The stored
  // points are local, so the new route must be mapped back through this transform before it is
  // written.
  ASSERT_TRUE(d.world.insert(e, core::Transform{10, -20, 2, 0.5f, 0.3f, 0}));
  reroute_bound_connector(d.world, e);
  EXPECT_EQ(d.world.get<LineBinding>(e)->start->anchor.side, 1);
  // Re-routing rewrites the points and leaves the transform as it was.
  EXPECT_EQ(*d.world.get<core::Transform>(e), (core::Transform{10, -20, 2, 0.5f, 0.3f, 0}));
  // Its local points map back onto the world route.
  const auto local = d.world.get<PolylineGeometry>(e)->points;
  // Mapping the first stored point to the world must give (50, 0), the middle of the right side
  // that the start moved to.
  const LinePoint first = transform_point_local_to_world(local.front().first, local.front().second,
                                                         *d.world.get<core::Transform>(e));
  EXPECT_NEAR(first.first, 50, 1e-3);
  EXPECT_NEAR(first.second, 0, 1e-3);

  // One unbound end: nothing changes.
  Board u;
  const ecs::Entity s = u.shape(0, 0, 100, 100);
  const ecs::Entity lone = u.elbow({{50, 0}, {300, 0}}, auto_end(s, 1), auto_end(s, 1));
  u.world.get_mut<LineBinding>(lone)->end.reset();
  // A copy, not a reference: comparing the component with a reference to itself would pass
  // whatever the call did.
  const PolylineGeometry unchanged = *u.world.get<PolylineGeometry>(lone);
  reroute_bound_connector(u.world, lone);
  EXPECT_EQ(*u.world.get<PolylineGeometry>(lone), unchanged);
}

// A label keeps its place on the page, and its text lying across the path is no obstacle.
TEST(RerouteBoundConnector, KeepsTheLabelWhereItWasAndRoutesThroughItsText) {
  Board b;
  const ecs::Entity a = b.shape(0, 0, 100, 100);
  const ecs::Entity z = b.shape(400, 0, 100, 100);
  const ecs::Entity c = b.elbow({{0, 50}, {0, 120}, {400, 120}, {400, 50}}, auto_end(a, 0), auto_end(z, 0));
  // The text sits on the straight route between the two and is a shape: only being the label keeps it out.
  const ecs::Entity text = b.shape(200, 0, 60, 30);
  // The old path is 70 + 400 + 70 = 540 long, so a label at 0.5 sits 270 along it: 70 up, then 200
  // across, which is (200, 120).
  ASSERT_TRUE(b.world.insert(c, LineLabel{text, 0.5f, 0, true}));
  reroute_bound_connector(b.world, c);
  const auto& after = b.world.get<PolylineGeometry>(c)->points;
  ASSERT_EQ(after.size(), 2u) << "straight from the right of A to the left of Z, through the label";
  EXPECT_NEAR(after.front().first, 50, 1e-3);
  EXPECT_NEAR(after.back().first, 350, 1e-3);
  // The old label point (200, 120) projects onto the new path at its middle.
  EXPECT_NEAR(b.world.get<LineLabel>(c)->position_t, 0.5f, 1e-3);
  const auto* placed = b.world.get<core::Transform>(text);
  EXPECT_NEAR(placed->x, 200, 1e-3);
  EXPECT_NEAR(placed->y, 0, 1e-3);

  // Without the label the text blocks the straight route.
  Board d;
  const ecs::Entity p = d.shape(0, 0, 100, 100);
  const ecs::Entity q = d.shape(400, 0, 100, 100);
  const ecs::Entity e = d.elbow({{0, 50}, {0, 120}, {400, 120}, {400, 50}}, auto_end(p, 0), auto_end(q, 0));
  (void)d.shape(200, 0, 60, 30);
  // Same board and same text shape, but with no LineLabel pointing at it, so the text is an
  // ordinary obstacle and the route needs at least one bend.
  reroute_bound_connector(d.world, e);
  EXPECT_GT(d.world.get<PolylineGeometry>(e)->points.size(), 2u);

  // A gap's fraction is the one kept: 0.25 of the old path is (65, 120), over x = 65 of the new one.
  Board g;
  const ecs::Entity s = g.shape(0, 0, 100, 100);
  const ecs::Entity t = g.shape(400, 0, 100, 100);
  const ecs::Entity f = g.elbow({{0, 50}, {0, 120}, {400, 120}, {400, 50}}, auto_end(s, 0), auto_end(t, 0));
  // A quarter of 540 is 135: 70 up the first leg and 65 along the second.
  ASSERT_TRUE(g.world.insert(f, LineGap{10, 10, std::nullopt, 0.25f}));
  reroute_bound_connector(g.world, f);
  ASSERT_EQ(g.world.get<PolylineGeometry>(f)->points.size(), 2u);
  // The kept place is x = 65 on a path from 50 to 350, so the fraction becomes (65 - 50) / 300 =
  // 0.05.
  EXPECT_NEAR(g.world.get<LineGap>(f)->t, 0.05f, 1e-3);
}

// The connector world system's frames give the same connectors whether its
// searches share one walk of the board or each walks the world, on seeded
// boards where a shape moves onto elbows and bound targets move.
TEST(RoutingIndex, WorldSystemFramesEqualTheWalkingOnes) {
  for (const unsigned seed : {5u, 77u}) {
    SCOPED_TRACE(seed);
    // One complete setup per mode, each with its own world, system state and tools, so nothing
    // kept by one run can reach the other. The entity lists let the two worlds be compared by
    // position.
    struct Side {
      Board b;
      std::vector<ecs::Entity> shapes, elbows;
      LineWorldSystemState state;
      core::ToolState tools;
    };
    Side shared, walking;
    // The only difference between the two sides; everything else is built from the same seed by
    // the same calls.
    walking.state.share_routing_walk = false;
    for (Side* side : {&shared, &walking}) {
      std::mt19937 rng(seed);
      std::uniform_real_distribution<float> coord(-600, 600), size(30, 90);
      std::uniform_int_distribution<int> pick(0, 3);
      for (int k = 0; k < 44; ++k) side->shapes.push_back(side->b.shape(coord(rng), coord(rng), size(rng), size(rng)));
      // Starts use shapes 0 to 3 and ends shapes 4 to 23. Shapes 24 to 43 are bound to nothing and
      // only stand in the way.
      for (int k = 0; k < 20; ++k) {
        const ecs::Entity a = side->shapes[k % 4], z = side->shapes[4 + k];
        const auto* ta = side->b.world.get<core::Transform>(a);
        const auto* tz = side->b.world.get<core::Transform>(z);
        side->elbows.push_back(side->b.elbow({{ta->x, ta->y}, {tz->x, ta->y}, {tz->x, tz->y}},
                                             auto_end(a, static_cast<BindingSide>(pick(rng))),
                                             auto_end(z, static_cast<BindingSide>(pick(rng)))));
      }
    }
    std::size_t remembered = 0;
    for (int frame = 0; frame < 6; ++frame) {
      for (Side* side : {&shared, &walking}) {
        // A bound target and a free shape move (the free one across the elbows).
        for (const ecs::Entity moved : {side->shapes[frame % 4], side->shapes[36 + frame]}) {
          auto* t = side->b.world.get_mut<core::Transform>(moved);
          t->x += frame % 2 == 0 ? 70.0f : -45.0f;
          t->y += 35.0f;
          // Records the move in the change tracker, which is reset after each run so that a frame
          // starts with its own changes only. Leaving out the reset would carry old changes into
          // later frames.
          side->b.world.tracker().mark_changed<core::Transform>(moved);
        }
        (void)line_world_system_run(side->state, side->b.world, &side->tools);
        side->b.world.tracker() = core::ChangeTracker{};
      }
      // Keeps the largest number seen in any frame, because entries may come and go. The final
      // check needs it above zero, otherwise the comparison would never have covered connectors
      // without a route.
      remembered = std::max(remembered, shared.state.unroutable.size());
      for (std::size_t k = 0; k < shared.elbows.size(); ++k) {
        EXPECT_EQ(*shared.b.world.get<PolylineGeometry>(shared.elbows[k]),
                  *walking.b.world.get<PolylineGeometry>(walking.elbows[k]))
            << frame << " " << k;
        EXPECT_EQ(*shared.b.world.get<LineBinding>(shared.elbows[k]),
                  *walking.b.world.get<LineBinding>(walking.elbows[k]))
            << frame << " " << k;
      }
    }
    EXPECT_GT(remembered, 0u) << "some elbows find no route, so their searches are skipped while nothing near them changes";
  }
}

// The index answers what the world walks answer, in their order, before and
// after connectors are re-routed through it; routes through it equal routes
// that walk the world themselves, on twin random boards.
TEST(RoutingIndex, NearObstaclesHoldEveryRectangleMeetingTheQuery) {
  // Edges on the index's cell borders (multiples of 256), either side of 0,
  // and queries touching them: a rectangle meeting a query edge to edge is near it.
  Board b;
  std::mt19937 rng(256u);
  std::uniform_int_distribution<int> cell(-6, 6), quarter(0, 4), span(1, 3);
  // Gives multiples of 64. The remainder folds 4 onto 0, so about two draws in five fall exactly
  // on a multiple of 256. Such values are exact in float, so touching edges compare equal without
  // rounding.
  const auto border = [&] { return 256.0f * static_cast<float>(cell(rng)) + 64.0f * static_cast<float>(quarter(rng) % 4); };
  for (int k = 0; k < 120; ++k) {
    const float x0 = border(), y0 = border();
    const float w = 64.0f * static_cast<float>(span(rng)), h = 64.0f * static_cast<float>(span(rng));
    (void)b.shape(x0 + w / 2, y0 + h / 2, w, h);
  }
  RoutingIndex index(b.world, nullptr);
  const auto all = index.all_rects();
  for (int n = 0; n < 300; ++n) {
    const float x0 = border(), y0 = border();
    // The size may be zero in either direction, so queries also shrink to lines and points.
    const core::Rect q{x0, y0, x0 + 64.0f * static_cast<float>(quarter(rng)), y0 + 64.0f * static_cast<float>(quarter(rng))};
    const auto near = index.obstacles_near(q);
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (rect_intersects(all[i], q)) {
        // The result holds indices into all_rects and must be sorted for the binary search to be
        // valid. It may hold more than the rectangles that meet the query; only a missing one is
        // an error.
        EXPECT_TRUE(std::binary_search(near.begin(), near.end(), i)) << n << " " << i;
      }
    }
  }
}

TEST(RoutingIndex, ListsAndRoutesEqualTheWorldWalks) {
  struct Twin {
    Board b;
    std::vector<ecs::Entity> shapes, elbows, extras;
  };
  // Fills a twin from a seed. Called twice with the same seed it builds two equal worlds, one to
  // be routed by walking and one through the index.
  const auto fill = [](Twin& t, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> coord(-500, 500), size(30, 90);
    std::uniform_int_distribution<int> side(0, 3);
    for (int k = 0; k < 30; ++k) t.shapes.push_back(t.b.shape(coord(rng), coord(rng), size(rng), size(rng)));
    // One shape far out spreads the board too wide for the index's one box of cells.
    if (seed == 17u) t.shapes.push_back(t.b.shape(4e6f, -4e6f, 50, 50));
    // A group holding shape 1, a closed polyline, a straight and a curved connector.
    const ecs::Entity group = t.b.world.spawn_empty_entity();
    EXPECT_TRUE(t.b.world.insert(group, core::BoundingBox{-60, -60, 60, 60}));
    EXPECT_TRUE(t.b.world.insert(group, core::Transform{-200, 300, 1, 1, 0, 0}));
    EXPECT_TRUE(t.b.world.insert(group, core::Group{}));
    EXPECT_TRUE(t.b.world.insert(group, core::GroupMembers{{t.shapes[1]}}));
    const ecs::Entity closed = t.b.world.spawn_empty_entity();
    PolylineGeometry ring;
    ring.points = {{0, 0}, {40, 0}, {40, 40}, {0, 0}};
    ring.closed = true;
    EXPECT_TRUE(t.b.world.insert(closed, core::BoundingBox{0, 0, 40, 40}));
    EXPECT_TRUE(t.b.world.insert(closed, core::Transform{300, -300, 1, 1, 0, 0}));
    EXPECT_TRUE(t.b.world.insert(closed, ring));
    const ecs::Entity straight = t.b.world.spawn_empty_entity();
    LineGeometry line;
    line.start_x = -400;
    line.end_x = 400;
    EXPECT_TRUE(t.b.world.insert(straight, core::Transform{}));
    EXPECT_TRUE(t.b.world.insert(straight, line));
    const ecs::Entity curved = t.b.world.spawn_empty_entity();
    // Reuses the straight line's geometry and adds control points, so the curve has the same ends
    // at x = -400 and 400.
    line.ctrl1 = LinePoint{-100, 300};
    line.ctrl2 = LinePoint{100, -300};
    EXPECT_TRUE(t.b.world.insert(curved, core::Transform{}));
    EXPECT_TRUE(t.b.world.insert(curved, line));
    t.extras = {group, closed, straight, curved};
    for (int k = 0; k < 8; ++k) {
      // Starts alternate between shapes 0 and 1, and ends are shapes 2 to 9. Shape 1 is also the
      // group's member, so every second elbow has a target inside a group.
      const ecs::Entity a = t.shapes[k % 2], z = t.shapes[2 + k];
      const auto* ta = t.b.world.get<core::Transform>(a);
      const auto* tz = t.b.world.get<core::Transform>(z);
      t.elbows.push_back(t.b.elbow({{ta->x, ta->y}, {tz->x, ta->y}, {tz->x, tz->y}},
                                   auto_end(a, static_cast<BindingSide>(side(rng))),
                                   auto_end(z, static_cast<BindingSide>(side(rng)))));
    }
    // An elbow without a transform is no neighbour, before and after it is re-routed.
    EXPECT_TRUE(t.b.world.remove<core::Transform>(t.elbows.back()));
  };
  // Compares each list of the index with a fresh walk of the same world. Order matters as well as
  // content, since the lists are compared element by element.
  const auto same_lists = [](const core::World& world, const RoutingIndex& index, std::span<const ecs::Entity> excluded,
                             std::span<const ecs::Entity> targets) {
    EXPECT_EQ(index.routing_obstacles(world, excluded, targets),
              collect_routing_obstacles(world, excluded, targets, nullptr));
    const auto rects = collect_obstacle_rects(world, excluded, targets, nullptr);
    EXPECT_EQ(index.obstacle_rects(world, excluded, targets), rects);
    const bool whole = index.filters_nothing(world, excluded, targets);
    // The index may claim that nothing is filtered exactly when the filtered list is as long as
    // the full one.
    EXPECT_EQ(whole, rects.size() == index.all_rects().size());
    const auto walked = collect_neighbour_connector_paths(world, excluded, nullptr);
    std::vector<const NeighbourConnectorPath*> runs;
    // The index hands out neighbours in several runs. Laid end to end they must equal the single
    // walked list, so they are flattened to pointers first. The size check below guards the
    // indexing and leaves only this lambda when it fails.
    for (const auto& run : index.neighbour_runs(excluded)) {
      for (const auto& path : run) runs.push_back(&path);
    }
    ASSERT_EQ(runs.size(), walked.size());
    for (std::size_t i = 0; i < walked.size(); ++i) {
      EXPECT_EQ(runs[i]->points, walked[i].points) << i;
      EXPECT_EQ(runs[i]->bounds, walked[i].bounds) << i;
    }
  };
  for (const unsigned seed : {3u, 17u, 2026u}) {
    SCOPED_TRACE(seed);
    Twin walking, indexed;
    fill(walking, seed);
    fill(indexed, seed);
    for (int frame = 0; frame < 3; ++frame) {
      // The move comes before the index is built, so each frame's index starts from the current
      // positions. Both twins move alike to stay comparable.
      for (Twin* t : {&walking, &indexed}) t->b.world.get_mut<core::Transform>(t->shapes[0])->x += 40.0f;
      RoutingIndex index(indexed.b.world, nullptr);
      const auto& world = indexed.b.world;
      const ecs::Entity c = indexed.elbows[0], closed = indexed.extras[1];
      const std::vector<ecs::Entity> targets{indexed.shapes[0], indexed.shapes[2]};
      // Shape 1 as target makes the group drop out of the obstacles, while the targets above leave
      // it in; both answers of the group rule are compared.
      const std::vector<ecs::Entity> member{indexed.shapes[1]};
      for (const auto& excluded : {std::vector<ecs::Entity>{c}, std::vector<ecs::Entity>{c, targets[0], targets[1]},
                                   std::vector<ecs::Entity>{closed, indexed.extras[2]}}) {
        same_lists(world, index, excluded, targets);
        same_lists(world, index, excluded, member);
        for (const ecs::Entity e : indexed.elbows) {
          const auto path = world_points(world, e);
          // The index answers only whether there is a hit, so the walked count is reduced to zero
          // or not zero.
          EXPECT_EQ(index.path_hits_obstacle(world, path, excluded, targets),
                    count_route_obstacle_hits(path, collect_routing_obstacles(world, excluded, targets, nullptr)) != 0);
        }
      }
      for (std::size_t k = 0; k < indexed.elbows.size(); ++k) {
        reroute_bound_connector(walking.b.world, walking.elbows[k]);
        // All elbows of a frame go through one index. Each route becomes a neighbour of the next,
        // so the index has to take in every new path, or later routes would differ from the
        // walking twin.
        reroute_bound_connector(indexed.b.world, indexed.elbows[k], &index);
        EXPECT_EQ(*walking.b.world.get<PolylineGeometry>(walking.elbows[k]),
                  *indexed.b.world.get<PolylineGeometry>(indexed.elbows[k]))
            << frame << " " << k;
        EXPECT_EQ(*walking.b.world.get<LineBinding>(walking.elbows[k]),
                  *indexed.b.world.get<LineBinding>(indexed.elbows[k]));
      }
      // Repeats the comparison after the re-routes, which shows that the index still matches the
      // world it was built from without being rebuilt.
      same_lists(world, index, std::vector<ecs::Entity>{c}, targets);
    }
  }
}

// A kept router answer is read only on inputs equal bit for bit: a nudged
// obstacle, an added outline, swapped sides or a signed zero route afresh.
TEST(RoutingIndex, KeptRouterAnswersAreTheRoutersOwn) {
  // The world is empty because the obstacles are passed in by hand; the index serves here only for
  // the answers it keeps.
  const core::World world;
  const RoutingIndex index(world, nullptr);
  std::mt19937 rng(41);
  std::uniform_real_distribution<float> coord(-300, 300), size(20, 120);
  std::uniform_int_distribution<int> side(0, 3);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    std::vector<RouteObstacle> obstacles;
    for (int k = 0; k < 12; ++k) {
      const float x = coord(rng), y = coord(rng);
      obstacles.push_back({std::nullopt, {x, y, x + size(rng), y + size(rng)}});
    }
    LinePoint s{coord(rng), coord(rng)}, e{coord(rng), coord(rng)};
    if (round == 0) s = {0.0f, 0.0f};
    const auto ss = static_cast<BindingSide>(side(rng)), es = static_cast<BindingSide>(side(rng));
    const auto check = [&](LinePoint a, LinePoint b, BindingSide sa, BindingSide sb,
                           const std::vector<RouteObstacle>& list) {
      const auto want = route_orthogonal(a.first, a.second, b.first, b.second, sa, sb, list);
      // Asks twice: the first call may have to run the router, the second can read the kept
      // answer, and both must equal the direct result. All variants share one index, so an answer
      // kept for a similar input would show up as a mismatch.
      for (int twice = 0; twice < 2; ++twice) EXPECT_EQ(index.route_orthogonal_once(a, b, sa, sb, list), want);
    };
    check(s, e, ss, es, obstacles);
    std::vector<RouteObstacle> nudged = obstacles;
    // Moves one edge to the next representable float, the smallest change an input can have.
    nudged[round % 12].rect.max_x = std::nextafter(nudged[round % 12].rect.max_x, 1e9f);
    check(s, e, ss, es, nudged);
    std::vector<RouteObstacle> outlined = obstacles;
    const core::Rect r = outlined[0].rect;
    // The rectangle stays the same and gains a triangular outline, so a comparison of rectangles
    // alone would take the two lists for equal.
    outlined[0].outline = std::vector<LinePoint>{{r.min_x, r.min_y}, {r.max_x, r.min_y}, {r.min_x, r.max_y}};
    check(s, e, ss, es, outlined);
    check(s, e, es, ss, obstacles);
    check(e, s, ss, es, obstacles);
    // Negative zero equals zero under ==, but its bits differ. Round 0 sets the start to (0, 0) so
    // that this pair can be formed.
    if (round == 0) check({-0.0f, 0.0f}, e, ss, es, obstacles);
  }
}

}  // namespace
}  // namespace tarvel::plugin_line
