// Outlines of every kind as exact points, the text rectangles and the resize
// operations, against values worked out by hand from the geometry.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/shape/bundle.hpp"
#include "tarvel/plugins/shape/geometry_ops.hpp"
#include "tarvel/plugins/shape/outline.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace tarvel::plugin_shape {
namespace {

// Checks the shape geometry as plain numbers first and the edits made to a World afterwards. Two
// case tables feed shape_outline_points and shape_inline_text_rect, while smaller tests call
// shape_outline_for_inset and offset_closed_outline directly to look at handles, clamping and
// winding. Coordinates are centred on the shape with y growing downwards, and a non-empty outline
// ends by repeating its first point. Each resize test builds its own World, inserts components,
// runs the operation and reads the components back, so no state passes between tests.
constexpr float kPi = std::numbers::pi_v<float>;

// The size check comes first because the loop indexes want by the length of got. A failed ASSERT
// leaves just this helper, so the calling test still goes on to its next check.
void expect_points(const std::vector<Point>& got, const std::vector<Point>& want, float tol = 1e-4f) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i][0], want[i][0], tol) << "point " << i << " x";
    EXPECT_NEAR(got[i][1], want[i][1], tol) << "point " << i << " y";
  }
}

// One row of the table below: the first fields are the arguments of shape_outline_points, the last
// three its expected result.
struct OutlineCase {
  const char* name;
  Geometry geometry;
  float width;
  std::uint32_t pattern;
  // Scale of the entity on each axis; the inset is divided by it, so a stroke of width 4 on scale
  // (2, 1) moves the sides in by 1 in x and 2 in y.
  float sx, sy;
  std::vector<Point> points;  // empty: an empty outline
  bool has_handles;
  // Expected separately from the handles, since a circle too small for its stroke yields no points
  // and no handles yet still reports rounded joints.
  bool rounded;
};

// Solid and dashed strokes are drawn inside the edge, so the outline moves in by half the width:
// 50 - 4 / 2 = 48. A wavy stroke gets no inset and stays at 50. When the inset uses up the half
// size, as with 1.5 - 2 for the narrow rect or 2 - 2 for the small circle, the outline is empty.
TEST(ShapeOutline, PointsPerKindAndInset) {
  const float c30 = std::cos(kPi / 6.0f);
  // The diamond's edges run at 45 degrees, so moving them in by 2 moves each corner by 2·√2, from
  // 50 to about 47.17. The plus takes its arm thickness from the shorter side: 0.4 · 60 = 24,
  // hence the 12 on both axes. The database's ends are half ellipses 18 high, which puts their
  // shoulders at 40 - 18 = 22.
  const std::vector<OutlineCase> cases{
      {"rect solid", Geometry::sized(GeometryKind::Rect, 100, 100), 4, kPatternSolid, 1, 1,
       {{-48, -48}, {48, -48}, {48, 48}, {-48, 48}, {-48, -48}}, false, false},
      {"rect dashed on scale (2, 1)", Geometry::sized(GeometryKind::Rect, 100, 100), 4, kPatternDashed, 2, 1,
       {{-49, -48}, {49, -48}, {49, 48}, {-49, 48}, {-49, -48}}, false, false},
      {"rect wavy", Geometry::sized(GeometryKind::Rect, 100, 100), 4, kPatternWavy, 1, 1,
       {{-50, -50}, {50, -50}, {50, 50}, {-50, 50}, {-50, -50}}, false, false},
      {"rect narrower than its stroke", Geometry::sized(GeometryKind::Rect, 3, 100), 4, kPatternSolid, 1, 1, {}, false,
       false},
      {"circle too small", Geometry::circle(2), 4, kPatternSolid, 1, 1, {}, false, true},
      {"circle", Geometry::circle(50), 4, kPatternSolid, 1, 1, {{48, 0}, {0, 48}, {-48, 0}, {0, -48}, {48, 0}}, true,
       true},
      {"ellipse", Geometry::ellipse(30, 20), 0, kPatternSolid, 1, 1, {{30, 0}, {0, 20}, {-30, 0}, {0, -20}, {30, 0}},
       true, true},
      {"document", Geometry::document(80, 100, 40), 2, kPatternSolid, 1, 1, {}, false, false},
      {"triangle without inset", Geometry::sized(GeometryKind::Triangle, 100, 80), 0, kPatternWavy, 1, 1,
       {{0, -40}, {50, 40}, {-50, 40}, {0, -40}}, false, false},
      {"diamond inset 2", Geometry::sized(GeometryKind::Diamond, 100, 100), 4, kPatternSolid, 1, 1,
       {{0, -50 + 2 * std::sqrt(2.0f)}, {50 - 2 * std::sqrt(2.0f), 0}, {0, 50 - 2 * std::sqrt(2.0f)},
        {-50 + 2 * std::sqrt(2.0f), 0}, {0, -50 + 2 * std::sqrt(2.0f)}},
       false, false},
      {"hexagon", Geometry::sized(GeometryKind::Hexagon, 100, 100), 0, kPatternSolid, 1, 1,
       {{50, 0}, {25, 50 * c30}, {-25, 50 * c30}, {-50, 0}, {-25, -50 * c30}, {25, -50 * c30}, {50, 0}}, false, false},
      {"arrow right", Geometry::sized(GeometryKind::ArrowRight, 140, 80), 0, kPatternSolid, 1, 1,
       {{-70, -16}, {32, -16}, {32, -40}, {70, 0}, {32, 40}, {32, 16}, {-70, 16}, {-70, -16}}, false, false},
      {"arrow left", Geometry::sized(GeometryKind::ArrowLeft, 140, 80), 0, kPatternSolid, 1, 1,
       {{70, -16}, {-32, -16}, {-32, -40}, {-70, 0}, {-32, 40}, {-32, 16}, {70, 16}, {70, -16}}, false, false},
      {"arrow both", Geometry::sized(GeometryKind::ArrowBoth, 140, 80), 0, kPatternSolid, 1, 1,
       {{-70, 0}, {-38.5f, -40}, {-38.5f, -16}, {38.5f, -16}, {38.5f, -40}, {70, 0}, {38.5f, 40}, {38.5f, 16},
        {-38.5f, 16}, {-38.5f, 40}, {-70, 0}},
       false, false},
      {"plus", Geometry::sized(GeometryKind::Plus, 100, 60), 0, kPatternSolid, 1, 1,
       {{-12, -30}, {12, -30}, {12, -12}, {50, -12}, {50, 12}, {12, 12}, {12, 30}, {-12, 30}, {-12, 12}, {-50, 12},
        {-50, -12}, {-12, -12}, {-12, -30}},
       false, false},
      {"star of zero width", Geometry::sized(GeometryKind::Star, 0, 50), 0, kPatternSolid, 1, 1, {}, false, false},
      {"speech bubble", Geometry::sized(GeometryKind::SpeechBubble, 100, 100), 0, kPatternSolid, 1, 1,
       {{-42.8f, -50}, {42.8f, -50}, {50, -42.8f}, {50, 22.8f}, {42.8f, 30}, {-8.5f, 30}, {-25, 50}, {-25, 30},
        {-42.8f, 30}, {-50, 22.8f}, {-50, -42.8f}, {-42.8f, -50}},
       true, true},
      {"database", Geometry::sized(GeometryKind::Database, 120, 80), 0, kPatternSolid, 1, 1,
       {{-60, -22}, {0, -40}, {60, -22}, {60, 22}, {0, 40}, {-60, 22}, {-60, -22}}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ShapeOutline o = shape_outline_points(c.geometry, c.width, c.pattern, c.sx, c.sy);
    expect_points(o.points, c.points);
    EXPECT_EQ(o.handles.has_value(), c.has_handles);
    // Handles run parallel to the points, the closing one included, so a renderer can index both
    // with the same number.
    if (o.handles) {
      EXPECT_EQ(o.handles->size(), o.points.size());
    }
    EXPECT_EQ(o.joint_rounded, c.rounded);
  }
}

TEST(ShapeOutline, CircleHandlesAreQuarterArcs) {
  const ShapeOutline o = shape_outline_points(Geometry::circle(50), 4, kPatternSolid, 1, 1);
  // The radius is 48, not 50, because the stroke of width 4 insets the circle by 2 before the
  // handles are computed.
  const float k = kQuarterArcHandle * 48;
  ASSERT_TRUE(o.handles);
  // Handles are offsets from their point, not positions. At (48, 0) the curve arrives from y = -k
  // and leaves towards y = +k, which fixes the direction of travel.
  EXPECT_EQ((*o.handles)[0], (OutlineHandle{Point{0, -k}, Point{0, k}}));
  EXPECT_EQ((*o.handles)[1], (OutlineHandle{Point{k, 0}, Point{-k, 0}}));
  // The closing point carries the same pair as the first, so the curve meets itself without a
  // kink.
  EXPECT_EQ((*o.handles)[4], (*o.handles)[0]);
}

// The asked radius of 40 is cut to 60 / 2 = 30. The corners then start at x = 50 - 30 = 20, and
// the vertical sides shrink to nothing, which is why (50, 0) and (-50, 0) appear twice.
TEST(ShapeOutline, RoundedRectRadiusStopsAtHalfTheHeight) {
  const ShapeOutline o = shape_outline_for_inset(Geometry::rounded_rect(100, 60, 40), 0, 0);
  expect_points(o.points, {{-20, -30}, {20, -30}, {50, 0}, {50, 0}, {20, 30}, {-20, 30}, {-50, 0}, {-50, 0}, {-20, -30}});
  const float k = kQuarterArcHandle * 30;
  // A missing side of a handle marks a straight segment: the first point ends a corner arc and
  // starts the top edge, so it has no out handle.
  EXPECT_EQ((*o.handles)[0], (OutlineHandle{Point{-k, 0}, std::nullopt}));
  EXPECT_EQ((*o.handles)[3], (OutlineHandle{std::nullopt, Point{0, k}}));
  EXPECT_TRUE(o.joint_rounded);
  // A zero radius keeps nine points in coinciding pairs.
  EXPECT_EQ(shape_outline_for_inset(Geometry::rounded_rect(100, 60, 0), 0, 0).points.size(), 9u);
}

TEST(ShapeOutline, StarPointsBeforeTheOffset) {
  // No inset: the offset only closes the ring.
  const ShapeOutline o = shape_outline_for_inset(Geometry::sized(GeometryKind::Star, 100, 50), 0, 0);
  // Five tips and five notches alternate, and the closing point makes eleven.
  ASSERT_EQ(o.points.size(), 11u);
  EXPECT_NEAR(o.points[0][0], 0, 1e-4);
  EXPECT_NEAR(o.points[0][1], -25, 1e-4);
  // Steps between tip and notch are 36 degrees, so the first notch lies at -90 + 36 = -54 degrees.
  const float a = -kPi / 2 + kPi / 5;
  // The star is built on the half height 25 and stretched in x by 100 / 50 = 2. The notch radius
  // is 0.382 · 25 = 9.55, giving roughly (11.23, -7.73).
  EXPECT_NEAR(o.points[1][0], 0.382f * 25 * std::cos(a) * 2, 1e-4);
  EXPECT_NEAR(o.points[1][1], 0.382f * 25 * std::sin(a), 1e-4);
  EXPECT_EQ(o.points.back(), o.points.front());
}

TEST(ShapeOutline, OffsetClosedOutline) {
  const std::vector<Point> square{{-10, -10}, {10, -10}, {10, 10}, {-10, 10}};
  // An offset this small leaves the points where they are; the tolerance of 1e-4 would notice a
  // shift of 0.0005.
  expect_points(offset_closed_outline(square, -0.0005f), {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}, {-10, -10}});
  // Inward whichever way the square runs.
  expect_points(offset_closed_outline(square, -1), {{-9, -9}, {9, -9}, {9, 9}, {-9, 9}, {-9, -9}});
  const std::vector<Point> reversed{{-10, 10}, {10, 10}, {10, -10}, {-10, -10}};
  expect_points(offset_closed_outline(reversed, -1), {{-9, 9}, {9, 9}, {9, -9}, {-9, -9}, {-9, 9}});
  // A thin spike: its mitre would reach far beyond 4·|d| from the tip.
  const std::vector<Point> spike{{0, -100}, {1, 0}, {-1, 0}};
  // The half angle at the tip is about 0.01 rad, so a full mitre for an offset of 1 would be about
  // 100 long. The limit of 4 keeps the moved tip near its start.
  const auto moved = offset_closed_outline(spike, -1);
  const float dx = moved[0][0] - 0, dy = moved[0][1] + 100;
  EXPECT_NEAR(std::sqrt(dx * dx + dy * dy), 4.0f, 1e-3);
  EXPECT_GT(moved[0][1], -100);  // pulled towards the inside
  // Fewer than three points are copied and closed.
  expect_points(offset_closed_outline({{1, 2}, {3, 4}}, -1), {{1, 2}, {3, 4}, {1, 2}});
}

TEST(ShapeOutline, CloudHasFifteenPointsAllWithHandles) {
  // Square, wide and tiny sizes must all give the same number of points, because the cloud is laid
  // out in unit space and stretched afterwards.
  for (const auto& [w, h] : std::vector<std::pair<float, float>>{{100, 100}, {300, 80}, {1, 2}}) {
    const ShapeOutline o = shape_outline_for_inset(Geometry::sized(GeometryKind::Cloud, w, h), 0, 0);
    ASSERT_EQ(o.points.size(), 15u) << w;
    ASSERT_TRUE(o.handles);
    EXPECT_EQ(o.handles->size(), 15u);
    EXPECT_EQ(o.points.back(), o.points.front());
    // Just one side is asked for, as a point need not have a curve both before and after it.
    for (const auto& handle : *o.handles) EXPECT_TRUE(handle.in || handle.out);
    // Every point lies on one of the ring circles, stretched by the half size.
    for (const Point& p : o.points) {
      // Dividing by the half size undoes the stretch, so one set of unit circles serves every
      // size; for 300 by 80 the divisors are 150 and 40.
      const float x = p[0] / (w / 2), y = p[1] / (h / 2);
      // Each entry is centre x, centre y and radius.
      const std::array<std::array<float, 3>, 6> ring{{{0.21f, -0.38f, 0.48f}, {0.71f, 0.14f, 0.42f},
                                                      {0.30f, 0.38f, 0.35f}, {-0.10f, 0.42f, 0.35f},
                                                      {-0.70f, 0.13f, 0.42f}, {-0.24f, -0.25f, 0.40f}}};
      // Holds the smallest gap between the point and any circle's edge, since the test doesn't fix
      // which circle a point belongs to.
      float best = 1e9f;
      for (const auto& c : ring) best = std::min(best, std::fabs(std::hypot(x - c[0], y - c[1]) - c[2]));
      EXPECT_LT(best, 1e-4f);
    }
  }
  EXPECT_TRUE(shape_outline_for_inset(Geometry::sized(GeometryKind::Cloud, 0, 100), 0, 0).empty());
}

TEST(ShapeOutline, DatabaseCapsAndTextBand) {
  // The arguments are half sizes: 60 and 40 belong to the 120 by 80 database used below.
  EXPECT_FLOAT_EQ(db_cap_height(60, 40), 18);
  // A floor above zero keeps the cap height usable as a divisor even for a shape without size.
  EXPECT_FLOAT_EQ(db_cap_height(0, 0), 0.0001f);
  // A text rect holds width, height, centre x and centre y. Here the band runs from y = 8.92 to y
  // = 32, so its height is 23.08 and its centre 20.46.
  const TextRect r = shape_inline_text_rect(Geometry::sized(GeometryKind::Database, 120, 80));
  EXPECT_NEAR(r[0], 72, 1e-4);
  EXPECT_NEAR(r[1], 32 - 8.92f, 1e-4);
  EXPECT_NEAR(r[2], 0, 1e-6);
  EXPECT_NEAR(r[3], 20.46f, 1e-4);
}

struct TextRectCase {
  Geometry geometry;
  TextRect rect;
};

TEST(ShapeInlineText, RectanglePerKind) {
  const float r2 = std::sqrt(2.0f);
  // A rect loses 24 on each axis, so 100 leaves 76 while 20 would leave -4 and is held at 0. A
  // circle starts from the inscribed square of side 50·√2, with the height cut to 95 %. Arrow text
  // shifts 17.5 away from the head, so left and right differ in sign alone, and the bubble's text
  // centres on the body from -50 to 30, at -10.
  const std::vector<TextRectCase> cases{
      {Geometry::circle(50), {50 * r2, 0.95f * 50 * r2, 0, 0}},
      {Geometry::sized(GeometryKind::Rect, 20, 100), {0, 76, 0, 0}},
      {Geometry::ellipse(30, 20), {30 * r2, 20 * r2, 0, 0}},
      {Geometry::sized(GeometryKind::Triangle, 100, 80), {50, 40, 0, 19.2f}},
      {Geometry::sized(GeometryKind::Star, 100, 100), {38, 28, 0, -0.5f}},
      {Geometry::sized(GeometryKind::ArrowRight, 140, 80), {98, 33.6f, -17.5f, 0}},
      {Geometry::sized(GeometryKind::ArrowLeft, 140, 80), {98, 33.6f, 17.5f, 0}},
      {Geometry::sized(GeometryKind::SpeechBubble, 160, 100), {124.8f, 58, 0, -10}},
      {Geometry::sized(GeometryKind::Cloud, 100, 100), {56, 42, 0, -3.5f}},
      {Geometry::sized(GeometryKind::Plus, 100, 60), {22.8f, 22.8f, 0, 0}},
  };
  for (const auto& c : cases) {
    const TextRect got = shape_inline_text_rect(c.geometry);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.rect[i], 1e-4) << static_cast<int>(c.geometry.kind) << " " << i;
  }
}

TEST(ShapeResize, GeometryBoxAndScale) {
  core::World world;
  const core::Entity circle = world.spawn_empty_entity();
  ASSERT_TRUE(world.insert(circle, Geometry::circle(10)).has_value());
  ASSERT_TRUE(world.insert(circle, core::BoundingBox{-10, -10, 10, 10}).has_value());
  // A circle can't fill an 80 by 40 box, so its radius becomes half the shorter side, 20, while
  // the bounding box takes the full size.
  resize_shape_geometry(world, circle, 80, 40);
  EXPECT_EQ(*world.get<Geometry>(circle), Geometry::circle(20));
  EXPECT_EQ(*world.get<core::BoundingBox>(circle), (core::BoundingBox{-40, -20, 40, 20}));

  const core::Entity rect = world.spawn_empty_entity();
  ASSERT_TRUE(world.insert(rect, Geometry::rounded_rect(10, 10, 3)).has_value());
  // Sizes below 1 are raised to 1, and the corner radius stays 3 although it no longer fits; the
  // outline code clamps it when drawing.
  resize_shape_geometry(world, rect, 0.5f, 300);
  EXPECT_EQ(*world.get<Geometry>(rect), Geometry::rounded_rect(1, 300, 3));
  EXPECT_FALSE(world.has<core::BoundingBox>(rect));

  // Unchanged values record nothing.
  world.tracker() = {};
  // The tracker was emptied just before, so an entry for Geometry could come from this call alone.
  resize_shape_geometry(world, rect, 1, 300);
  EXPECT_EQ(world.tracker().tracker_set_for_type(ecs::component_id<Geometry>()), nullptr);

  ASSERT_TRUE(world.insert(rect, core::Transform{0, 0, -2, 3, 0, 0}).has_value());
  // The magnitude goes back to 1 but the sign stays, so a mirrored shape remains mirrored: -2
  // becomes -1 and 3 becomes 1.
  normalize_transform_scale(world, rect);
  EXPECT_EQ(world.get<core::Transform>(rect)->scale_x, -1);
  EXPECT_EQ(world.get<core::Transform>(rect)->scale_y, 1);
}

TEST(ShapeResize, ApplySizeRefitsTheInlineText) {
  core::World world;
  const core::Entity e = world.spawn_empty_entity();
  ASSERT_TRUE(world.insert(e, Geometry::sized(GeometryKind::Rect, 10, 10)).has_value());
  ASSERT_TRUE(world.insert(e, plugin_text::text_box_content_new(5)).has_value());
  ASSERT_TRUE(world.insert(e, core::EntityType{"layout"}).has_value());
  ASSERT_TRUE(world.insert(e, core::Transform{0, 0, -2, 3, 0, 0}).has_value());
  // One call clamps the size to 1 by 1, resets the scale and refits the text.
  EXPECT_TRUE(shape_apply_size(world, e, 0.2f, 0.2f));
  EXPECT_EQ(*world.get<Geometry>(e), Geometry::sized(GeometryKind::Rect, 1, 1));
  EXPECT_EQ(world.get<core::Transform>(e)->scale_x, -1);
  EXPECT_EQ(world.get<core::Transform>(e)->scale_y, 1);
  const auto& text = *world.get<plugin_text::TextBoxContent>(e);
  // A rect 1 wide has no room left after the text padding, so the width stops at 0 instead of
  // going negative.
  EXPECT_EQ(text.box_width, 0);
  EXPECT_EQ(text.resize_mode, plugin_text::ResizeMode::FixedFont);
  EXPECT_TRUE(text.overflow_clip);
  EXPECT_TRUE(text.needs_layout);
}

}  // namespace
}  // namespace tarvel::plugin_shape
