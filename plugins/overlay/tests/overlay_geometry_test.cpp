// The chrome as instances: what each overlay item and each laser trail turns
// into, checked on the records the GPU receives.

#include <gtest/gtest.h>

#include <cmath>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/overlay/overlay_geometry.hpp"
#include "tarvel/render_api/camera_uniform.hpp"

namespace tarvel::plugin_overlay {
namespace {

// x and y are the world point at the middle of an 800 x 600 viewport. At zoom 1 a world unit is
// one pixel, so expected values can be read in either unit.
core::Camera camera_at(float zoom, float x = 0, float y = 0) { return core::Camera{800, 600, x, y, zoom}; }

// The world is empty, so this suits items that carry their own coordinates. An item that names an
// entity, such as HoverOutline, needs a world filled by the test.
OverlayGeometry build(std::vector<core::OverlayItem> items, const core::Camera& camera) {
  core::World world;
  OverlayGeometry g;
  build_overlay_items(g, items, world, camera);
  return g;
}

// Exact float comparison works because shape holds one of the assigned constants. Order is kept,
// and the tests rely on it when they take edge 0 as the top and edge 1 as a side.
std::vector<OverlayInstance> of_shape(const std::vector<OverlayInstance>& list, float shape) {
  std::vector<OverlayInstance> out;
  for (const auto& i : list) {
    if (i.shape == shape) out.push_back(i);
  }
  return out;
}

TEST(OverlaySelectionFrame, SnappingAndLengtheningOnlyForAFlatFrame) {
  struct Case {
    float rotation;
    bool snapped;
  };
  // The two rotations lie on either side of the limit below which a frame counts as flat: 0.00005
  // rad is still snapped, 0.01 rad is not.
  for (const Case c : {Case{0.00005f, true}, Case{0.01f, false}}) {
    core::SelectionFrameItem f{3, 0, 10.3f, 20.2f, 50.7f, 40.6f, c.rotation, 0, 0, 0};
    const auto g = build({f}, camera_at(1));
    const auto edges = of_shape(g.b, kShapeWorldLine);
    ASSERT_EQ(edges.size(), 4u) << c.rotation;
    const auto& top = edges[0];
    // With x from 10.3 to 50.7, snapping gives 10 and 51, and the extra pixel at each end gives 9
    // and 52. The top edge's y goes from 20.2 to 20.
    if (c.snapped) {
      // Snapped to whole pixels at zoom 1, then a pixel longer at both ends
      // (the tiny rotation still turns the corners by a hair).
      EXPECT_NEAR(top.p0[0], 9.0f, 0.01);
      EXPECT_NEAR(top.p1[0], 52.0f, 0.01);
      EXPECT_NEAR(top.p0[1], 20.0f, 0.01);
      EXPECT_NEAR(edges[1].p0[0], 51.0f, 0.01);  // side edges keep their length
      EXPECT_NEAR(edges[1].p0[1], 20.0f, 0.01);
    } else {
      // A turned edge has moved both its ends, so its length is compared instead: 50.7 - 10.3 =
      // 40.4, the width as given.
      const float length = std::hypot(top.p1[0] - top.p0[0], top.p1[1] - top.p0[1]);
      EXPECT_NEAR(length, 40.4f, 1e-3) << "neither snapped nor lengthened";
    }
    EXPECT_EQ(top.stroke_width, 2.0f);
    EXPECT_EQ(top.fill, kSelectionBlue);
  }
}

TEST(OverlaySelectionFrame, HandlesByModeAndTheRotateIcon) {
  struct Case {
    std::uint8_t mode;
    std::uint8_t rotation_handle;
    std::size_t handles;
    std::size_t icons;
  };
  // Mode 0 has all eight handles, mode 3 none, and the others four, including 7, which stands for
  // values beyond the named range. The icon follows rotation_handle alone, so mode 3 can show an
  // icon without any handles.
  const Case cases[] = {{0, 0, 8, 0}, {1, 1, 4, 1}, {2, 0, 4, 0}, {3, 1, 0, 1}, {7, 0, 4, 0}};
  for (const auto& c : cases) {
    core::SelectionFrameItem f{c.mode, c.rotation_handle, 0, 0, 100, 50, 0, 0, 0, 0};
    const auto g = build({f}, camera_at(1));
    const auto handles = of_shape(g.b, kShapeWorldCircle);
    EXPECT_EQ(handles.size(), c.handles) << int(c.mode);
    EXPECT_EQ(g.icons.size(), c.icons) << int(c.mode);
    if (c.mode == 0) {
      // Corners first, then edge midpoints.
      EXPECT_EQ(handles[0].p0, (std::array<float, 2>{0, 0}));
      EXPECT_EQ(handles[2].p0, (std::array<float, 2>{100, 50}));
      EXPECT_EQ(handles[4].p0, (std::array<float, 2>{50, 0}));
      EXPECT_EQ(handles[7].p0, (std::array<float, 2>{0, 25}));
    }
    // Radius and stroke width stay in pixels in the record; the vertex shader divides them by
    // zoom.
    for (const auto& h : handles) {
      EXPECT_EQ(h.radius, 6.0f);
      EXPECT_EQ(h.stroke_width, 2.0f);
      EXPECT_EQ(h.fill, kHandleFill);
      EXPECT_EQ(h.stroke, kSelectionBlue);
    }
  }
}

TEST(OverlaySelectionFrame, IconSitsTwentyFourPixelsFromItsCornerAtEveryZoom) {
  for (const float zoom : {0.5f, 2.0f}) {
    const core::Camera cam = camera_at(zoom, 30, 10);
    core::SelectionFrameItem f{0, 1, 0, 0, 100, 50, 0, 0, 0, 0};
    const auto g = build({f}, cam);
    ASSERT_EQ(g.icons.size(), 1u);
    const auto& icon = g.icons[0];
    // Icon records hold screen pixels, unlike the handles, so the size must be 24 at both zooms
    // without any scaling.
    EXPECT_FLOAT_EQ(icon.p1[0] - icon.p0[0], 24.0f);
    EXPECT_FLOAT_EQ(icon.p1[1] - icon.p0[1], 24.0f);
    const float cx = (icon.p0[0] + icon.p1[0]) / 2, cy = (icon.p0[1] + icon.p1[1]) / 2;
    // At zoom 2 with the camera at (30, 10) this corner is at pixel (340, 380). A distance of 24
    // along the diagonal is about 17 px on each axis, so the icon's centre is near (323, 397).
    const auto [kx, ky] = renderer::world_to_screen(cam, 0, 50);  // corner (min x, max y)
    EXPECT_NEAR(std::hypot(cx - kx, cy - ky), 24.0f, 1e-3) << zoom;
    EXPECT_LT(cx, kx);  // down and left
    EXPECT_GT(cy, ky);
  }
}

TEST(OverlayDashes, DashPhaseCarriesOverSegments) {
  std::vector<OverlayInstance> out;
  // 10 px then 10 px: dash 0..6, gap 6..10, dash 10..16, gap 16..20.
  const std::array<std::array<float, 2>, 3> points{{{0, 0}, {10, 0}, {10, 10}}};
  // Only the dash length is passed; the gap is 4 px. The first segment uses up exactly one period
  // of 10, so a new dash begins at the corner.
  push_dashed_polyline(out, points, 6.0f, kLassoBlue);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].p0, (std::array<float, 2>{0, 0}));
  EXPECT_EQ(out[0].p1, (std::array<float, 2>{6, 0}));
  EXPECT_EQ(out[1].p0, (std::array<float, 2>{10, 0}));
  EXPECT_EQ(out[1].p1, (std::array<float, 2>{10, 6}));
  EXPECT_EQ(out[0].shape, kShapeScreenLine);
  EXPECT_EQ(out[0].stroke_width, 2.5f);

  // A single point has no segment, and 0.0005 px is too short to give a direction. Both calls
  // append to the same cleared list, so one check at the end covers them.
  out.clear();
  const std::array<std::array<float, 2>, 1> one{{{0, 0}}};
  push_dashed_polyline(out, one, 6.0f, kLassoBlue);
  const std::array<std::array<float, 2>, 2> tiny{{{0, 0}, {0.0005f, 0}}};
  push_dashed_polyline(out, tiny, 6.0f, kLassoBlue);
  EXPECT_TRUE(out.empty());
}

TEST(OverlayItems, EachKindLandsInItsList) {
  core::World world;
  const ecs::Entity hovered = world.spawn_empty_entity();
  (void)world.insert(hovered, core::BoundingBox{0, 0, 10, 10});
  (void)world.insert(hovered, core::Transform{5, 5});
  // Without a box there is nothing to outline, so hovering this entity must yield no lines rather
  // than fail.
  const ecs::Entity bare = world.spawn_empty_entity();
  // a and b are the expected sizes of the two instance lists, g.a and g.b.
  struct Case {
    const char* name;
    core::OverlayItem item;
    std::size_t a, b;
  };
  // Dashed boxes are counted along the perimeter. For the drop rect, dashes start every 12 px from
  // 0 to 132, which makes 12; those at 36..44 and 108..116 cross the corners at 40 and 110, giving
  // 14 lines. For the text frame, four dashes start at 0, 12, 24 and 36, and the one at 24..32
  // crosses the corner at 30, giving 5.
  const Case cases[] = {
      {"marquee", core::MarqueeRect{10, 10, 50, 40}, 0, 4},
      {"outline", core::OutlineRect{0, 0, 1, 1}, 0, 4},
      // Dashes that span a corner are two lines.
      {"drop rect (perimeter 140 px in dashes of 8 + 4)", core::DropRect{0, 0, 40, 30}, 0, 14},
      {"insert line", core::InsertLine{0, 0, 5, 5}, 1, 0},
      {"drop fill", core::DropFill{0, 0, 5, 5}, 1, 0},
      {"guide of 20 px (6 + 4 + 6 + 4)", core::GuideLine{0, 0, 20, 0, {1, 0, 0, 1}}, 0, 2},
      {"guide of 0.0005 px", core::GuideLine{0, 0, 0.0005f, 0, {1, 0, 0, 1}}, 0, 0},
      {"kind 8", core::NoOverlay<8>{}, 0, 0},
      {"kind 9", core::NoOverlay<9>{}, 0, 0},
      {"hover", core::HoverOutline{hovered}, 0, 4},
      {"hover without a box", core::HoverOutline{bare}, 0, 0},
      {"element outline", core::ElementOutline{0.5f, 0, 0, 10, 10}, 0, 4},
      {"ring", core::Ring{5, 1, 0, 0, {1, 0, 0, 1}}, 0, 1},
      {"solid line", core::SolidLine{3, 0, 0, 1, 1, {0, 1, 0, 1}}, 0, 1},
      {"text frame (perimeter 40 px in dashes of 8 + 4)", core::TextEditFrame{0, 0, 0, 10, 10}, 0, 5},
      {"handle marker", core::HandleMarker{4, 1, 0, 0, {1, 1, 1, 1}, {0, 0, 1, 1}}, 0, 1},
  };
  for (const auto& c : cases) {
    OverlayGeometry g;
    // One item goes into fresh geometry each time, so the counts belong to that item alone.
    build_overlay_items(g, std::span(&c.item, 1), world, camera_at(1));
    EXPECT_EQ(g.a.size(), c.a) << c.name;
    EXPECT_EQ(g.b.size(), c.b) << c.name;
  }
}

TEST(OverlayItems, MarqueeIsPixelSnappedAtFractionalZoom) {
  // The grid is measured from the world origin, so the camera's fractional centre must not shift
  // the snapped coordinates.
  const core::Camera cam = camera_at(0.5f, 0.3f, 0.7f);
  const auto g = build({core::MarqueeRect{10.4f, 10.6f, 50.2f, 40.5f}}, cam);
  ASSERT_EQ(g.b.size(), 4u);
  for (const auto& line : g.b) {
    for (const float v : {line.p0[0], line.p0[1], line.p1[0], line.p1[1]}) {
      // Multiples of one pixel (2 world units) after snapping; the lengthened
      // ends step by one more pixel.
      EXPECT_NEAR(std::fmod(std::fabs(v), 2.0f), 0.0f, 1e-4) << v;
    }
  }
}

// A single pure red trail, so in a premultiplied colour the red channel equals the alpha.
core::LaserTrails trail_of(std::vector<core::LaserPoint> points) {
  core::LaserTrails trails;
  trails.trails["local"] = core::LaserTrail{std::move(points), {1.0f, 0.0f, 0.0f}};
  return trails;
}

TEST(OverlayLaser, HeadDotFadesOutByTheClock) {
  struct Case {
    double age;
    bool dot;
    bool live;
  };
  // The dot vanishes slightly before the trail expires. At 1998 ms it is no longer emitted, yet
  // animating stays true; at 2000 ms both have ended.
  for (const Case c : {Case{1990, true, true}, Case{1998, false, true}, Case{2000, false, false}}) {
    OverlayGeometry g;
    build_laser_trails(g, trail_of({{0, 0, 1000.0}}), 1000.0 + c.age, 1.0f);
    EXPECT_EQ(g.b.size(), c.dot ? 1u : 0u) << c.age;
    EXPECT_EQ(g.animating, c.live) << c.age;
    if (c.dot) {
      EXPECT_NEAR(g.b[0].fill[3], 0.0167f, 1e-3);
      EXPECT_EQ(g.b[0].radius, 2.5f);
    }
  }
}

TEST(OverlayLaser, StrokesSplitWherePointsAreFarApartInTime) {
  const double now = 5000;
  // Two points 100 ms apart, then a gap of 250 ms, then a single point.
  OverlayGeometry g;
  // The pauses are 100 ms and 250 ms, so the limit that splits a stroke lies between them.
  build_laser_trails(g, trail_of({{0, 0, now - 600}, {50, 0, now - 500}, {100, 0, now - 250}}), now, 1.0f);
  // One two-point stroke: one pair, three quads of two triangles. The lone
  // point after the gap draws no ribbon.
  EXPECT_EQ(g.laser.size(), 18u);

  // Moving the last point to 100 ms after the second joins all three into one stroke. Each of the
  // two spans is cut into 8, and 16 pairs of 18 vertices make 288.
  OverlayGeometry joined;
  build_laser_trails(joined, trail_of({{0, 0, now - 600}, {50, 0, now - 500}, {100, 0, now - 400}}), now, 1.0f);
  // Three points: smoothed and subdivided into 1 + 2 × 8 points, 16 pairs.
  EXPECT_EQ(joined.laser.size(), 16u * 18u);
}

TEST(OverlayLaser, RibbonFadesFromHeadToTail) {
  const double now = 5000;
  OverlayGeometry g;
  build_laser_trails(g, trail_of({{0, 0, now - 900}, {100, 0, now - 800}}), now, 1.0f);
  // The 18 vertices are a fringe quad, the core quad and the other fringe. Vertex 0 lies on the
  // outer edge, and its zero alpha gives the ribbon a soft border.
  ASSERT_EQ(g.laser.size(), 18u);
  // Core quad (vertices 6..11): tail alpha below head alpha, fringes transparent.
  const float tail = g.laser[6].color[3];
  const float head = g.laser[8].color[3];
  EXPECT_LT(tail, head);
  EXPECT_EQ(g.laser[0].color, (Rgba{0, 0, 0, 0}));
  EXPECT_FLOAT_EQ(g.laser[8].color[0], head);  // premultiplied red
}

}  // namespace
}  // namespace tarvel::plugin_overlay

namespace tarvel::plugin_overlay {
namespace {

TEST(OverlayBounds, CoverEveryShapeWithItsStrokeAndRim) {
  struct Case {
    const char* name;
    std::vector<OverlayInstance> instances;
    float zoom;
    core::Rect expected;
  };
  const Rgba c{1, 0, 0, 1};
  // Padding is in pixels and divided by zoom: the 4 px line has 2 + 1 = 3 px, which is 1.5 units
  // at zoom 2. The circle reaches 10 x 1.3 / 2 = 6.5 units from (5, 5), hence -1.5 to 11.5. The
  // filled rectangle has its x corners reversed, so the bounds must sort them.
  const std::vector<Case> cases{
      {"none", {}, 1, {0, 0, 0, 0}},
      // A 4 px line: half its width and the 1 px rim on each side.
      {"world line", {{{0, 0}, {10, 0}, c, {}, 4, kShapeWorldLine, 0, 0}}, 1, {-3, -3, 13, 3}},
      {"world line at zoom 2", {{{0, 0}, {10, 0}, c, {}, 4, kShapeWorldLine, 0, 0}}, 2, {-1.5f, -1.5f, 11.5f, 1.5f}},
      // The circle's quad is 1.3 radii wide.
      {"circle", {{{5, 5}, {}, c, c, 2, kShapeWorldCircle, 10, 0}}, 2, {-1.5f, -1.5f, 11.5f, 11.5f}},
      {"filled rectangle", {{{20, 10}, {-20, 30}, c, {}, 0, kShapeWorldFill, 0, 0}}, 1, {-20, 10, 20, 30}},
      {"union",
       {{{0, 0}, {10, 0}, c, {}, 4, kShapeWorldLine, 0, 0}, {{20, 10}, {30, 40}, c, {}, 0, kShapeWorldFill, 0, 0}},
       1,
       {-3, -3, 30, 40}},
  };
  for (const Case& k : cases) {
    const core::Rect r = overlay_world_bounds(k.instances, camera_at(k.zoom));
    EXPECT_FLOAT_EQ(r.min_x, k.expected.min_x) << k.name;
    EXPECT_FLOAT_EQ(r.min_y, k.expected.min_y) << k.name;
    EXPECT_FLOAT_EQ(r.max_x, k.expected.max_x) << k.name;
    EXPECT_FLOAT_EQ(r.max_y, k.expected.max_y) << k.name;
  }
  // A screen line is placed through the camera: 100 px right of the centre at zoom 2 is 50 units.
  const OverlayInstance screen{{500, 300}, {500, 300}, c, {}, 2, kShapeScreenLine, 0, 0};
  // The segment has no length, so the width seen is padding alone: half of the 2 px stroke plus
  // the 1 px rim, divided by zoom 2, is 1 unit on each side.
  const core::Rect r = overlay_world_bounds(std::vector{screen}, camera_at(2));
  EXPECT_FLOAT_EQ(r.min_x, 50 - 1.0f);
  EXPECT_FLOAT_EQ(r.max_x, 50 + 1.0f);
}

}  // namespace
}  // namespace tarvel::plugin_overlay
