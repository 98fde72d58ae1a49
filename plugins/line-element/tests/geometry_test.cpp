// Curve arithmetic, bounds and transforms of connector geometry, with the
// figures the geometry is specified by.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/bounds.hpp"
#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line-element/element_answers.hpp"
#include "tarvel/plugins/line-element/path_operations.hpp"

namespace tarvel::plugin_line_element {
namespace {

// Checks connector geometry against worked figures: boxes grown for stroke, joints and arrow
// heads, positions along lines and curves as a fraction of length, handle and elbow edits, and
// mapping between local and world space about a pivot. Small builders make the inputs, and the
// helpers compare within a tolerance. The last test works differently: it draws random connectors
// and points, recomputes each answer through a written-out inverse mapping and demands that
// connector_hit_test agree.
void expect_box(const core::BoundingBox& b, float min_x, float min_y, float max_x, float max_y) {
  EXPECT_NEAR(b.min_x, min_x, 1e-4);
  EXPECT_NEAR(b.min_y, min_y, 1e-4);
  EXPECT_NEAR(b.max_x, max_x, 1e-4);
  EXPECT_NEAR(b.max_y, max_y, 1e-4);
}

void expect_point(LinePoint p, float x, float y, float tolerance = 1e-4f) {
  EXPECT_NEAR(p.first, x, tolerance);
  EXPECT_NEAR(p.second, y, tolerance);
}

LineGeometry straight(float x0, float y0, float x1, float y1) {
  LineGeometry g;
  g.start_x = x0, g.start_y = y0, g.end_x = x1, g.end_y = y1;
  return g;
}

// Thickness 2 gives the margin 2 / 2 + 0.5 = 1.5 seen in the boxes below; joint tests pass 10 for
// a half-width of 5 and a margin of 5.5.
PolylineGeometry path(std::vector<LinePoint> points, float thickness = 2.0f) {
  PolylineGeometry p;
  p.points = std::move(points);
  p.thickness = thickness;
  return p;
}

TEST(LineBounds, StrokeAndArrowAllowances) {
  LineGeometry line = straight(0, 0, 100, 0);
  expect_box(line_geometry_bounds(line), -1.5f, -1.5f, 101.5f, 1.5f);
  line.arrow = kArrowEnd;
  // Outside the 1.5 margin the head adds 8 beyond the end point and 11 to either side.
  expect_box(line_geometry_bounds(line), -1.5f, -12.5f, 109.5f, 12.5f);
  line.arrow = kArrowBoth;
  expect_box(line_geometry_bounds(line), -9.5f, -12.5f, 109.5f, 12.5f);
  // A single control point leaves the line straight, but the start head still points away from it.
  LineGeometry one = straight(0, 0, 100, 0);
  one.ctrl1 = LinePoint{0, 50};
  one.arrow = kArrowStart;
  // The head points to negative y, away from the control: 8 ahead gives -9.5, 11 to the side gives
  // -12.5 and 14 behind gives 15.5. The control at y = 50 does not widen the box.
  expect_box(line_geometry_bounds(one), -12.5f, -9.5f, 101.5f, 15.5f);
}

TEST(LineBounds, CubicTakesItsExtremesNotItsControls) {
  LineGeometry line = straight(0, 0, 100, 0);
  // Both controls lie at y = 100, so a box around the controls would reach 101.5.
  line.ctrl1 = LinePoint{0, 100};
  line.ctrl2 = LinePoint{100, 100};
  const auto b = line_geometry_bounds(line);
  EXPECT_NEAR(b.max_y, 75.0f + 1.5f, 1e-3);  // B(0.5).y = 75
  EXPECT_NEAR(b.min_y, -1.5f, 1e-4);
}

TEST(PolylineBounds, JointAllowanceAtSharpCorners) {
  auto corner = path({{0, 0}, {100, 0}, {100, 100}}, 10.0f);
  // At a right angle the mitre tip lies half-width × √2 from the corner along the diagonal, which
  // is 5 on each axis: (105, -5). The box then adds the 5.5 margin on top, hence 110.5 and -10.5.
  const float mitre = 5.0f * std::numbers::sqrt2_v<float>;
  Extent e = Extent::of({100, 0});
  add_joint_extent(e, 5.0f, {0, 0}, {100, 0}, {100, 100});
  expect_point({e.max_x, e.min_y}, 100 + mitre / std::numbers::sqrt2_v<float>, -mitre / std::numbers::sqrt2_v<float>);
  expect_box(polyline_bounds(corner), -5.5f, -10.5f, 110.5f, 105.5f);

  struct Case {
    const char* what;
    void (*change)(PolylineGeometry&);
  };
  // Each change alone drops the joint, taking min_y from -10.5 back to -5.5. A handle list that is
  // present but holds nothing except empty handles is enough.
  const Case no_joint[] = {
      {"round caps", [](PolylineGeometry& p) { p.round_caps = true; }},
      {"rounded joint", [](PolylineGeometry& p) { p.joint_rounded = true; }},
      {"dotted", [](PolylineGeometry& p) { p.pattern = kPatternDotted; }},
      {"wavy", [](PolylineGeometry& p) { p.pattern = kPatternWavy; }},
      {"empty handle list", [](PolylineGeometry& p) { p.handles = HandleList(3); }},
  };
  for (const auto& c : no_joint) {
    auto p = corner;
    c.change(p);
    EXPECT_NEAR(polyline_bounds(p).min_y, -5.5f, 1e-3) << c.what;
  }
  // Dashed keeps the allowance.
  auto dashed = corner;
  dashed.pattern = kPatternDashed;
  EXPECT_NEAR(polyline_bounds(dashed).min_y, -10.5f, 1e-3);
}

TEST(PolylineBounds, EdgeCases) {
  expect_box(polyline_bounds(path({})), 0, 0, 0, 0);
  auto one = path({{10, 20}});
  one.arrow = kArrowBoth;
  // One point gives no direction, so no head is added: just 1.5 around (10, 20).
  expect_box(polyline_bounds(one), 8.5f, 18.5f, 11.5f, 21.5f);
  // A reversal adds no allowance; a very acute corner is limited to 5 half-widths.
  expect_box(polyline_bounds(path({{0, 0}, {100, 0}, {50, 0}}, 10.0f)), -5.5f, -5.5f, 105.5f, 5.5f);
  Extent acute = Extent::of({100, 0});
  // The legs are about 0.01 rad apart, so a full mitre would reach 5 / sin(0.005), about 1000
  // units; the limit holds it to 5 × 5 = 25.
  add_joint_extent(acute, 5.0f, {0, 0}, {100, 0}, {0, 1});
  EXPECT_NEAR(acute.max_x, 125.0f, 1e-3);
  // First two points coincide: the start head points from the last point.
  auto arrowed = path({{0, 0}, {0, 0}, {100, 0}});
  arrowed.arrow = kArrowStart;
  EXPECT_NEAR(polyline_bounds(arrowed).min_x, -9.5f, 1e-4);
}

TEST(PolylineBounds, ClosedTriangleHasAJointAtItsFirstPointOnly) {
  auto open = path({{0, 0}, {100, 0}, {50, 50}}, 10.0f);
  auto closed = open;
  closed.closed = true;
  Extent e = Extent::of({0, 0});
  // The closing joint takes the last point as its predecessor. The 45° corner puts the tip about
  // 12.07 left of the origin, and the margin makes that -17.57, against -5.5 for the open path.
  add_joint_extent(e, 5.0f, {50, 50}, {0, 0}, {100, 0});
  EXPECT_NEAR(polyline_bounds(closed).min_x, e.min_x - 5.5f, 1e-3);
  EXPECT_LT(polyline_bounds(closed).min_x, polyline_bounds(open).min_x);
}

TEST(OutlineExtent, NoGrowthAndNoArrowHeads) {
  auto square = path({{0, 0}, {10, 0}});
  square.arrow = kArrowBoth;
  const auto b = polyline_outline_extent(square);
  EXPECT_EQ(b, (std::array<float, 4>{0, 0, 10, 0}));
}

TEST(PivotTransforms, RoundTripAndParentPivot) {
  const core::Transform t{30, -20, 2, 0.5f, 0.7f, 0};
  const LinePoint pivot{50, 10};
  const LinePoint p{12, 34};
  expect_point(world_to_local_about_pivot(transform_point_about_pivot(p, pivot, t), pivot, t), 12, 34, 1e-3f);
  // A zero scale: the world x does not depend on p.x and the inverse leaves that axis undivided.
  const core::Transform flat{0, 0, 0, 1, 0, 0};
  EXPECT_EQ(transform_point_about_pivot({5, 0}, pivot, flat).first, transform_point_about_pivot({9, 0}, pivot, flat).first);
  core::World world;
  const auto e = world.spawn_empty_entity();
  const core::BoundingBox box{0, 0, 100, 60};
  expect_point(transform_pivot(world, e, box), 50, 30);
  // A parent changes the pivot from the box centre to (0, 0). The insert is asserted because its
  // failure would leave the first case in force.
  ASSERT_TRUE(world.insert(e, core::Parent{world.spawn_empty_entity()}));
  expect_point(transform_pivot(world, e, box), 0, 0);
}

TEST(Curve, FractionsOfLines) {
  const LineGeometry line = straight(0, 0, 100, 0);
  expect_point(line_point_at_fraction(line, 1.5f), 150, 0);
  LineGeometry curve = straight(0, 0, 100, 0);
  curve.ctrl1 = LinePoint{0, 50};
  curve.ctrl2 = LinePoint{100, 50};
  // A straight line runs on past its end, to 150 above, while a curve stops there.
  expect_point(line_point_at_fraction(curve, 1.5f), 100, 0);
  expect_point(line_point_at_fraction(curve, 0.5f), 50, 37.5f, 1e-2f);
  LineGeometry dot = straight(5, 5, 5, 5);
  dot.ctrl1 = dot.ctrl2 = LinePoint{5, 5};
  expect_point(line_point_at_fraction(dot, 0.3f), 5, 5);
  // A line this short counts as having no length and gives the middle; projecting (1, 1) would
  // have clamped to 1.
  EXPECT_EQ(line_nearest_fraction(straight(0, 0, 0.005f, 0), {1, 1}), 0.5f);
  EXPECT_NEAR(line_nearest_fraction(line, {25, 30}), 0.25f, 1e-6);
  EXPECT_NEAR(line_nearest_fraction(curve, {50, 40}), 0.5f, 1e-3);
}

TEST(Curve, CubicFractionEnds) {
  const LinePoint a{0, 0}, b{10, 40}, c{90, 40}, d{100, 0};
  EXPECT_EQ(cubic_point_at_fraction(a, b, c, d, 0.0f), a);
  EXPECT_EQ(cubic_point_at_fraction(a, b, c, d, 1.0f), d);
  EXPECT_EQ(cubic_point_at_fraction(a, a, a, a, 0.4f), a);
  EXPECT_NEAR(cubic_arc_length({0, 0}, {1, 0}, {2, 0}, {3, 0}), 3.0f, 1e-5);
}

TEST(Curve, PolylineFractions) {
  const std::vector<LinePoint> pts{{0, 0}, {100, 0}, {100, 100}};
  expect_point(polyline_point_at_fraction({}, std::nullopt, 0.5f), 0, 0);
  expect_point(polyline_point_at_fraction(std::vector<LinePoint>{{3, 4}}, std::nullopt, 0.9f), 3, 4);
  // The legs total 200, so 0.75 is 150 along: 50 into the second leg.
  expect_point(polyline_point_at_fraction(pts, std::nullopt, 0.75f), 100, 50);
  // A boundary target is resolved at the end of the first segment.
  expect_point(polyline_point_at_fraction(pts, std::nullopt, 0.5f), 100, 0);
  // out on point 0 without in on point 1: straight.
  HandleList half(3);
  half[0].out = LinePoint{0, 50};
  expect_point(polyline_point_at_fraction(pts, half, 0.25f), 50, 0);
  EXPECT_NEAR(polyline_nearest_fraction(pts, std::nullopt, {130, 50}), 0.75f, 1e-6);
  EXPECT_EQ(polyline_nearest_fraction(pts, std::nullopt, {100, 500}), 1.0f);
  EXPECT_EQ(polyline_nearest_fraction(std::vector<LinePoint>{{1, 1}}, std::nullopt, {0, 0}), 0.5f);
}

TEST(Curve, CatmullRomHandles) {
  // End handles are a sixth of the step to the neighbour: (60, 30) / 6 = (10, 5). An inner point
  // uses the span between its neighbours, 120 / 6 = 20. Handles are offsets from their point, not
  // positions.
  const auto two = catmull_rom_handles(std::vector<LinePoint>{{0, 0}, {60, 30}});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_FALSE(two[0].in);
  expect_point(*two[0].out, 10, 5);
  expect_point(*two[1].in, -10, -5);
  EXPECT_FALSE(two[1].out);
  const auto three = catmull_rom_handles(std::vector<LinePoint>{{0, 0}, {60, 0}, {120, 0}});
  expect_point(*three[1].in, -20, 0);
  expect_point(*three[1].out, 20, 0);
  EXPECT_TRUE(handles_all_empty(HandleList(2)));
  EXPECT_FALSE(handles_all_empty(two));
}

TEST(Curve, Distances) {
  EXPECT_EQ(point_segment_distance({3, 4}, {0, 0}, {0, 0}), 5.0f);
  EXPECT_NEAR(point_segment_distance({50, 7}, {0, 0}, {100, 0}), 7.0f, 1e-6);
  EXPECT_NEAR(point_cubic_distance({50, 10}, {0, 0}, {33, 0}, {66, 0}, {100, 0}), 10.0f, 0.05);
  const auto [a, b] = split_cubic_half({0, 0}, {0, 50}, {100, 50}, {100, 0});
  expect_point(a.p1, 50, 37.5f);
  EXPECT_EQ(a.p1, b.p0);
  const auto seven = split_cubic_half_2({0, 0}, {0, 50}, {100, 50}, {100, 0});
  EXPECT_EQ(seven[3], a.p1);
  EXPECT_EQ(seven[5], b.c2);
}

TEST(PathOperations, ElbowEndsAndCorners) {
  // With the right side the first leg becomes horizontal: the neighbour takes the new y and keeps
  // its x. With the top side, tested next, it takes x instead. Points further along stay put.
  std::vector<LinePoint> p{{0, 0}, {0, 50}, {80, 50}};
  move_elbow_end(p, true, kSideRight, {10, 20});
  EXPECT_EQ(p, (std::vector<LinePoint>{{10, 20}, {0, 20}, {80, 50}}));
  std::vector<LinePoint> q{{0, 0}, {0, 50}, {80, 50}};
  move_elbow_end(q, false, kSideTop, {90, 60});
  EXPECT_EQ(q, (std::vector<LinePoint>{{0, 0}, {90, 50}, {90, 60}}));
  std::vector<LinePoint> one{{1, 1}};
  move_elbow_end(one, false, kSideTop, {5, 6});
  EXPECT_EQ(one, (std::vector<LinePoint>{{5, 6}}));
  std::vector<LinePoint> diagonal{{0, 0}, {100, 60}};
  // The corner takes the next x and the previous y, so the path leaves horizontally. The 0.4
  // offset tested below is small enough to pass as level.
  insert_elbow_corners(diagonal);
  EXPECT_EQ(diagonal, (std::vector<LinePoint>{{0, 0}, {100, 0}, {100, 60}}));
  std::vector<LinePoint> flat{{0, 0}, {100, 0.4f}};
  insert_elbow_corners(flat);
  EXPECT_EQ(flat.size(), 2u);
}

TEST(PathOperations, DashSpacingAndWorldMapping) {
  struct Case {
    LinePattern pattern;
    bool curved;
    std::optional<float> spacing;
  };
  // A smoothed path carries the same spacing with a negative sign. The explicit handles below turn
  // the sign too, even with a single out set.
  for (const Case& c : {Case{kPatternDotted, false, 6.0f}, Case{kPatternDashed, false, 24.0f},
                        Case{kPatternSolid, false, std::nullopt}, Case{kPatternWavy, false, std::nullopt},
                        Case{kPatternDashed, true, -24.0f}}) {
    auto p = path({{0, 0}, {10, 0}, {20, 5}});
    p.pattern = c.pattern;
    p.auto_smooth = c.curved;
    EXPECT_EQ(polyline_to_world(p, std::nullopt, {0, 0}).pattern_spacing, c.spacing) << c.pattern;
  }
  auto p = path({{0, 0}, {10, 0}});
  p.pattern = kPatternDashed;
  p.handles = HandleList(2);
  (*p.handles)[0].out = LinePoint{1, 0};
  // Without rotation the pivot cancels out: 100 + 0 × 2 and 100 + 10 × 2. The handle is an offset,
  // so it is scaled but not moved, and the thickness ignores the scale.
  const auto world = polyline_to_world(p, core::Transform{100, 0, 2, 2, 0, 0}, {5, 0});
  EXPECT_EQ(world.geometry.points, (std::vector<LinePoint>{{100, 0}, {120, 0}}));
  expect_point(*(*world.geometry.handles)[0].out, 2, 0);
  EXPECT_EQ(world.geometry.thickness, 2.0f);
  EXPECT_EQ(world.pattern_spacing, -24.0f);
}

TEST(PathOperations, LiangBarskyBound) {
  // The calls narrow one shared interval, so their order matters. The first is parallel and
  // outside; then -2 / -10 raises enter to 0.2 and 5 / 10 lowers exit to 0.5. The last would put
  // exit at 0.1, before enter, and is refused.
  float enter = 0, exit = 1;
  EXPECT_FALSE(liang_barsky_clip_test(enter, exit, 0.0f, -1.0f));
  EXPECT_TRUE(liang_barsky_clip_test(enter, exit, -10.0f, -2.0f));
  EXPECT_EQ(enter, 0.2f);
  EXPECT_TRUE(liang_barsky_clip_test(enter, exit, 10.0f, 5.0f));
  EXPECT_EQ(exit, 0.5f);
  EXPECT_FALSE(liang_barsky_clip_test(enter, exit, 10.0f, 1.0f));
}

// The hit test skips the Parent lookup for points far from the path, and the
// trigonometry and divisions of unturned, unscaled connectors: its answers
// must stay those of mapping every point through the entity's own pivot, for
// rotated, mirrored, flattened and parented connectors alike.
TEST(LineHitTest, AnswersAsThroughTheEntitysOwnPivot) {
  std::mt19937 rng(54);
  std::uniform_real_distribution<float> coord(-400.0f, 400.0f), unit(0.0f, 1.0f), turn(-3.2f, 3.2f);
  // 0.0005 lies under the 0.001 limit below which the inverse leaves an axis undivided; -1
  // mirrors.
  const float scales[] = {1.0f, 2.5f, -1.0f, 0.5f, 0.0005f};
  core::World world;
  const core::Entity parent = world.spawn_empty_entity();
  (void)world.insert(parent, core::Transform{});
  std::size_t hits = 0, checked = 0;
  for (int n = 0; n < 400; ++n) {
    LineGeometry line;
    line.start_x = coord(rng);
    line.start_y = coord(rng);
    line.end_x = line.start_x + coord(rng) * 0.2f;
    line.end_y = line.start_y + coord(rng) * 0.2f;
    line.thickness = 1.0f + 6.0f * unit(rng);
    const core::BoundingBox box = line_geometry_bounds(line);
    // Positive and negative zero compare equal but are separate inputs to the unturned case.
    const float rotation = n % 6 == 0 ? 0.0f : n % 6 == 3 ? -0.0f : turn(rng);
    const core::Transform t{coord(rng), coord(rng), scales[n % 5], scales[(n / 5) % 5], rotation, 0};
    const core::Entity e = world.spawn_empty_entity();
    (void)world.insert(e, line);
    (void)world.insert(e, box);
    if (n % 2 == 1) (void)world.insert(e, core::Parent{parent});
    // Read after the Parent insert, since the parent decides the pivot.
    const LinePoint pivot = transform_pivot(world, e, box);
    for (int k = 0; k < 60; ++k) {
      const float zoom = k % 2 == 0 ? 1.0f : 0.25f;
      // The points reach up to 40 past the box, further than the largest tolerance of 8 / 0.25 =
      // 32, so misses outside it are covered too.
      const LinePoint local{box.min_x - 40.0f + (box.max_x - box.min_x + 80.0f) * unit(rng),
                            box.min_y - 40.0f + (box.max_y - box.min_y + 80.0f) * unit(rng)};
      const LinePoint w = transform_point_about_pivot(local, pivot, t);
      // The mapping written out in full: cosine, sine and a division by every scale not too small.
      const float c = std::cos(t.rotation), sn = std::sin(t.rotation);
      // The forward mapping adds pivot × scale after turning, so it is taken off here before
      // turning back.
      const float dx = w.first - t.x - pivot.first * t.scale_x, dy = w.second - t.y - pivot.second * t.scale_y;
      const float u = dx * c + dy * sn, v = -dx * sn + dy * c;
      const LinePoint p{(std::fabs(t.scale_x) > 0.001f ? u / t.scale_x : u) + pivot.first,
                        (std::fabs(t.scale_y) > 0.001f ? v / t.scale_y : v) + pivot.second};
      const float tolerance = 8.0f / zoom;
      const bool inside = p.first >= box.min_x - tolerance && p.first <= box.max_x + tolerance &&
                          p.second >= box.min_y - tolerance && p.second <= box.max_y + tolerance;
      const bool expected =
          inside && point_segment_distance(p, line.start(), line.end()) <= tolerance + line.thickness * 0.5f;
      ASSERT_EQ(connector_hit_test(w, t, box, world, e, zoom), expected) << "connector " << n << ", point " << k;
      hits += expected;
      ++checked;
    }
  }
  // 24000 points are checked, so more than 1200 must hit; agreement on misses alone would prove
  // little.
  EXPECT_GT(hits, checked / 20) << "the points must reach the paths often";
}

}  // namespace
}  // namespace tarvel::plugin_line_element
