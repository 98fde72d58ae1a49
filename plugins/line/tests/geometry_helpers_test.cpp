// The line plugin's geometry helpers: path fractions, label directions and
// rectangle tests, routing measures and box side centres, with the figures
// they are specified by.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line/label_geometry.hpp"
#include "tarvel/plugins/line/path_fractions.hpp"
#include "tarvel/plugins/line/rect_side.hpp"
#include "tarvel/plugins/line/routing_measures.hpp"

namespace tarvel::plugin_line {
namespace {

using namespace plugin_line_element;

// Checks the geometry helpers against figures worked out by hand. Plain points, paths and
// rectangles go in as literals, and results are compared exactly where the helper returns stored
// or round values and within a tolerance where it computes. A world is needed just for the
// connector test, because there the shape, the placement and the box are read from an entity's
// components. The cases lean on degenerate input: empty paths, repeated points, zero-length lines
// and reversed boxes, which must give a defined answer instead of a division by zero.
PolylineGeometry path(std::vector<LinePoint> points) {
  PolylineGeometry p;
  p.points = std::move(points);
  return p;
}

void expect_point(LinePoint p, float x, float y) {
  EXPECT_NEAR(p.first, x, 1e-4);
  EXPECT_NEAR(p.second, y, 1e-4);
}

TEST(PathFractions, StraightPolylineBothWays) {
  const auto corner = path({{0, 0}, {100, 0}, {100, 100}});
  // The path is 200 long, so 0.75 means 150 along it: the whole first leg and 50 of the second.
  expect_point(polyline_geometry_point_at_fraction(corner, 0.75f), 100, 50);
  EXPECT_NEAR(project_onto_line(corner, {130, 50}), 0.75f, 1e-6);
  // Points before the start or past the end are clamped to 0 and 1.
  EXPECT_EQ(project_onto_line(corner, {-20, 5}), 0.0f);
  EXPECT_EQ(project_onto_line(corner, {100, 300}), 1.0f);
  // A path without length has no meaningful fraction, so the middle, 0.5, is the agreed answer.
  EXPECT_EQ(project_onto_line(path({{1, 1}}), {0, 0}), 0.5f);
  EXPECT_EQ(project_onto_line(path({{1, 1}, {1, 1}}), {0, 0}), 0.5f);
  EXPECT_EQ(segment_projection_t({2, 2}, {2, 2}, {9, 9}), 0.5f);
  expect_point(polyline_geometry_point_at_fraction(path({}), 0.3f), 0, 0);
  expect_point(polyline_geometry_point_at_fraction(path({{4, 4}, {4, 4}}), 0.3f), 4, 4);
}

TEST(PathFractions, HandleSamplesTieToTheEarlier) {
  auto curved = path({{0, 0}, {100, 0}});
  // One handle entry per point: the first point uses only its outgoing handle, the last only its
  // incoming one.
  curved.handles = HandleList(2);
  (*curved.handles)[0].out = LinePoint{0, 50};
  (*curved.handles)[1].in = LinePoint{0, 50};
  // (50, 100) is equally near the samples on both sides of the middle only by symmetry; the middle wins.
  EXPECT_NEAR(project_onto_line(curved, {50, 100}), 0.5f, 1e-6);
  std::vector<LinePoint> samples;
  samples.reserve(33);
  // Both ends are included, so 32 steps give 33 samples. Sample 16 is t = 0.5, where x = 0.375 ×
  // 100 + 0.125 × 100 = 50 and y = 2 × 0.375 × 50 = 37.5.
  for (int i = 0; i <= 32; ++i) bezier_sample(32, {0, 0}, {0, 50}, {100, 50}, {100, 0}, i, samples);
  ASSERT_EQ(samples.size(), 33u);
  expect_point(samples[16], 50, 37.5f);
}

TEST(LabelGeometry, Tangents) {
  LineGeometry line;
  line.end_x = 10;
  expect_point(line_tangent_at_t(line, 0.3f), 1, 0);
  LineGeometry dot;
  // Start and end coincide, with and without control points: the tangent is the zero vector, not
  // NaN.
  dot.end_x = 0;
  expect_point(line_tangent_at_t(dot, 0.5f), 0, 0);
  dot.ctrl1 = dot.ctrl2 = LinePoint{0, 0};
  expect_point(line_tangent_at_t(dot, 0.5f), 0, 0);
  LineGeometry arc;
  arc.ctrl1 = LinePoint{0, 50};
  arc.ctrl2 = LinePoint{100, 50};
  // At the middle the rise towards the first control point and the fall from the second cancel,
  // leaving the x direction.
  expect_point(line_tangent_at_t(arc, 0.5f), 1, 0);
  expect_point(polyline_tangent_at_t(path({{0, 0}, {100, 0}, {100, 100}}), 1.0f), 0, 1);
  // A single point falls back to (1, 0), unlike the zero-length line above, which gives (0, 0).
  expect_point(polyline_tangent_at_t(path({{5, 5}}), 0.5f), 1, 0);
}

TEST(LabelGeometry, RectangleTests) {
  const core::Rect r{10, 10, 20, 20};
  EXPECT_TRUE(segment_touches_rect({15, 15}, {100, 100}, r));
  // Both ends lie outside, so testing the end points alone would miss this one.
  EXPECT_TRUE(segment_touches_rect({0, 15}, {30, 15}, r));
  EXPECT_FALSE(segment_touches_rect({0, 0}, {30, 0}, r));
  // A quarter turn swaps the half sizes: 10 × 4 becomes 4 × 10.
  const auto turned = rotated_rect_aabb({0, 0}, {10, 4}, std::numbers::pi_v<float> / 2);
  EXPECT_NEAR(turned.max_x, 4, 1e-5);
  EXPECT_NEAR(turned.max_y, 10, 1e-5);

  core::World world;
  const auto c = world.spawn_empty_entity();
  LineGeometry line;
  ASSERT_TRUE(world.insert(c, line));
  ASSERT_TRUE(world.insert(c, core::Transform{0, 50, 1, 1, 0, 0}));
  ASSERT_TRUE(world.insert(c, core::BoundingBox{-1.5f, -1.5f, 101.5f, 1.5f}));
  EXPECT_TRUE(connector_hits_rect(world, c, {40, 40, 60, 60}));
  EXPECT_TRUE(connector_hits_rect(world, c, {95, 45, 110, 55}));
  // The connector's own coordinates put it at y 0, inside this rectangle; its Transform moves it
  // to y 50, outside. A hit would mean the Transform was ignored.
  EXPECT_FALSE(connector_hits_rect(world, c, {40, 0, 60, 20}));
  const auto none = world.spawn_empty_entity();
  EXPECT_FALSE(connector_hits_rect(world, none, {-1e6f, -1e6f, 1e6f, 1e6f}));
}

TEST(RoutingMeasures, InteriorHits) {
  const core::Rect r{0, 0, 10, 10};
  struct Case {
    LinePoint a, b;
    bool hit;
  };
  // Running along x = 0.5 is a hit, running along the edge x = 0 is not, and neither is a segment
  // that merely ends at x = 0.5.
  for (const auto& c : {Case{{0.5f, -5}, {0.5f, 15}, true}, Case{{0, -5}, {0, 15}, false},
                        Case{{-5, 5}, {0.5f, 5}, false}, Case{{5, 5}, {20, 5}, true}, Case{{-5, 5}, {15, 5}, true}}) {
    EXPECT_EQ(segment_hits_rect_interior(c.a, c.b, r), c.hit) << c.a.first << "," << c.a.second;
  }
  EXPECT_FALSE(segment_hits_rect_interior({-5, 0.5f}, {5, 0.5f}, {0, 0, 1, 10}));
  const std::vector<core::Rect> rects{r, {100, 100, 110, 110}, r};
  const std::vector<LinePoint> through{{-5, 5}, {15, 5}, {15, 50}};
  // The same rectangle listed twice counts twice; the last leg, at x 15, meets none.
  EXPECT_EQ(count_path_obstacle_hits(through, rects), 2u);
  EXPECT_TRUE(rect_intersects({0, 0, 1, 1}, {1, 1, 2, 2}));
}

TEST(RoutingMeasures, Crossings) {
  const std::vector<LinePoint> mine{{0, 0}, {100, 0}};
  // Braced initialisers run left to right, so the bounds are taken before p is moved away. The
  // path must not be empty, since path_bounds then returns nothing to dereference.
  auto other = [](std::vector<LinePoint> p) {
    return NeighbourConnectorPath{*path_bounds(p), std::move(p)};
  };
  const std::vector<NeighbourConnectorPath> neighbours{other({{50, -50}, {50, 50}}),    // crosses
                                                       other({{100, 0}, {100, 80}}),    // meets at an end
                                                       other({{30, 0.004f}, {30, 40}}), // touches
                                                       other({{0, 200}, {100, 200}})};  // far away
  // The clean crossing counts and the far path does not, so the total is wrong if both of the
  // contact cases count or neither does.
  EXPECT_EQ(count_connector_crossings(mine, neighbours), 2u);
  EXPECT_EQ(count_connector_crossings({}, neighbours), 0u);
}

TEST(RoutingMeasures, BendsLengthAxesAndSides) {
  // The repeated point has no direction of its own and must not be taken for a bend.
  EXPECT_EQ(count_bends(std::vector<LinePoint>{{0, 0}, {50, 0}, {50, 0}, {100, 0}}), 0u);
  EXPECT_EQ(count_bends(std::vector<LinePoint>{{0, 0}, {50, 0}, {50, -50}, {0, -50}}), 2u);
  EXPECT_EQ(count_bends(std::vector<LinePoint>{{0, 0}}), 0u);
  EXPECT_EQ(path_length(std::vector<LinePoint>{{0, 0}, {3, 4}, {3, 10}}), 11.0f);
  EXPECT_FALSE(path_bounds({}));
  EXPECT_EQ(segment_axis({0, 0}, {0.8f, 0}).kind, SegmentAxisKind::neither);
  // A sideways drift of 0.5 still counts as vertical; the sign gives the direction and the length
  // is 20.
  EXPECT_EQ(segment_axis({0, 0}, {0.5f, -20}), (SegmentAxis{-1.0f, SegmentAxisKind::vertical, 20.0f}));
  EXPECT_EQ(segment_axis({0, 0}, {30, 1}), (SegmentAxis{1.0f, SegmentAxisKind::horizontal, 30.0f}));
  const core::Rect box{0, 0, 100, 60};
  // Fractions are clamped to 0..1, so -1 lands on the left corner and 2 on the far one. The top is
  // the larger y.
  EXPECT_EQ(rect_side_point(box, kSideTop, -1), (LinePoint{0, 60}));
  EXPECT_EQ(rect_side_point(box, kSideRight, 2), (LinePoint{100, 60}));
  EXPECT_EQ(rect_side_point(box, kSideBottom, 0.5f), (LinePoint{50, 0}));
  EXPECT_EQ(rect_side_point(box, kSideLeft, 0.25f), (LinePoint{0, 15}));
  EXPECT_EQ(union_target_rects(box, core::Rect{-10, 5, 5, 5}, std::nullopt), (core::Rect{-10, 0, 100, 60}));
}

TEST(RectSide, CentresOfTheFourSides) {
  struct Case {
    core::BoundingBox box;
    LinePoint top, right, bottom, left;
  };
  // The second box is not centred on the origin, yet its top is (0, 60), not (50, 60). The third
  // has its minimum and maximum swapped and is not put in order: its top is still max_y, -10.
  for (const auto& c : {Case{{-50, -30, 50, 30}, {0, 30}, {50, 0}, {0, -30}, {-50, 0}},
                        Case{{0, 0, 100, 60}, {0, 60}, {100, 0}, {0, 0}, {0, 0}},
                        Case{{10, 10, -10, -10}, {0, -10}, {-10, 0}, {0, 10}, {10, 0}},
                        Case{{0, 0, 0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}}) {
    EXPECT_EQ(rect_side_coordinate(c.box, kSideTop), c.top);
    EXPECT_EQ(rect_side_coordinate(c.box, kSideRight), c.right);
    EXPECT_EQ(rect_side_coordinate(c.box, kSideBottom), c.bottom);
    EXPECT_EQ(rect_side_coordinate(c.box, kSideLeft), c.left);
  }
}

}  // namespace
}  // namespace tarvel::plugin_line
