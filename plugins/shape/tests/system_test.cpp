// The shape bundle and the per-frame shape system: resizing, database rings,
// the inline text box fit and the outline refresh around select previews.

#include <gtest/gtest.h>

#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/bounds.hpp"
#include "tarvel/plugins/shape/bundle.hpp"
#include "tarvel/plugins/shape/factory.hpp"
#include "tarvel/plugins/shape/system.hpp"
#include "tarvel/plugins/text/components/text_box_content.hpp"

namespace tarvel::plugin_shape {
namespace {

using nlohmann::json;
using plugin_line_element::LinePoint;
using plugin_text::TextBoxContent;

// Builds shapes from JSON through read_shape_component and compares the outline, rings and text
// box that come out with worked numbers. Each fixture test starts from an emptied change tracker,
// then calls a shape function directly or runs the shape system, which works from the world, the
// tracker and the preview transforms in the tool state. Rings are looked up as children tagged
// DbTopRing. The last test needs no world and checks the outline extent alone.
class ShapeBundle : public ::testing::Test {
 protected:
  core::Entity shape(const json& j) {
    const core::Entity e = world.spawn_empty_entity();
    EXPECT_TRUE(read_shape_component(world, e, j).has_value());
    world.tracker() = {};  // as the frame leaves it
    return e;
  }
  std::vector<core::Entity> rings(core::Entity e) {
    std::vector<core::Entity> out;
    for (const auto child : world.children_of(e)) {
      if (world.has<DbTopRing>(child)) out.push_back(child);
    }
    return out;
  }
  core::World world;
  core::ToolState state;
  ShapeWorldSystem system;
};

TEST_F(ShapeBundle, ApplySizeResizesOutlineAndText) {
  const auto e = shape(json{{"strokeWidth", 2}});
  EXPECT_TRUE(shape_apply_size(world, e, 200, 50));
  EXPECT_EQ(*world.get<Geometry>(e), Geometry::sized(GeometryKind::Rect, 200, 50));
  EXPECT_EQ(*world.get<core::BoundingBox>(e), (core::BoundingBox{-100, -25, 100, 25}));
  const auto& pts = world.get<PolylineGeometry>(e)->points;
  // The outline runs half the stroke inside the box: 100 - 1 = 99 and 25 - 1 = 24. Points 0 and 2
  // are opposite corners.
  EXPECT_EQ(pts[0], (LinePoint{-99, -24}));
  EXPECT_EQ(pts[2], (LinePoint{99, 24}));
  const auto* text = world.get<TextBoxContent>(e);
  // The text box is 24 smaller than the shape on both axes: 200 - 24 = 176 and 50 - 24 = 26.
  EXPECT_EQ(text->box_width, 176.0f);
  EXPECT_EQ(*text->box_height, 26.0f);
  EXPECT_TRUE(text->needs_layout);
}

TEST_F(ShapeBundle, DatabaseRings) {
  const auto e = shape(json{{"shape", "db"}, {"strokeWidth", 2}});
  const auto found = rings(e);
  ASSERT_EQ(found.size(), 3u);
  const float c = 18.0f;
  const float factors[] = {1.2f, 1.42f, 1.64f};
  for (const auto ring : found) {
    const auto& path = *world.get<PolylineGeometry>(ring);
    // The index picks the factor, so the test does not depend on the order of the children.
    const std::uint8_t i = world.get<DbTopRing>(ring)->index;
    EXPECT_FLOAT_EQ(path.points[2].first, 58.5f);
    // The ends of a ring sit factor × 18 below the top edge at -40. Ring 0 has its ends at 1.2 ×
    // 18 - 40 = -18.4 and its middle point 16.2 lower, at -2.2.
    EXPECT_FLOAT_EQ(path.points[0].second, factors[i] * c - 40.0f);
    EXPECT_FLOAT_EQ(path.points[1].second - path.points[0].second, 16.2f);
    EXPECT_TRUE(world.has<core::PreviewParentOnly>(ring) && world.has<plugin_line_element::LineElementNoSelection>(ring));
  }
  // A dashed border dashes its rings.
  const auto dashed = shape(json{{"shape", "db"}, {"stroke", {{"style", "dashed"}, {"width", 2}}}});
  EXPECT_EQ(world.get<PolylineGeometry>(rings(dashed)[0])->dash_spacing, 24.0f);

  // Extra and repeated rings go on the next synchronisation.
  const auto extra = world.spawn_empty_entity();
  (void)world.insert(extra, core::Parent{e});
  (void)world.insert(extra, DbTopRing{3});
  const auto twin = world.spawn_empty_entity();
  (void)world.insert(twin, core::Parent{e});
  (void)world.insert(twin, DbTopRing{1});
  rebuild_shape_outline(world, e);
  EXPECT_FALSE(world.alive(extra));
  // Five tagged children went in: the three rings, index 3, which is past the last ring, and a
  // second index 1. Which of the two with index 1 stays is left open.
  EXPECT_EQ(rings(e).size(), 3u);

  // An invisible border has no rings.
  world.get_mut<PolylineGeometry>(e)->color[3] = 0.0f;
  // With zero alpha the rebuild has to take existing rings away, not merely skip adding new ones.
  rebuild_shape_outline(world, e);
  EXPECT_TRUE(rings(e).empty());
}

TEST_F(ShapeBundle, SystemAddsAMissingRing) {
  const auto e = shape(json{{"shape", "db"}, {"strokeWidth", 2}});
  (void)world.world_despawn(rings(e).back());
  // Emptied after the despawn, so the system must notice the gap from the ring children themselves
  // and not from a recorded change.
  world.tracker() = {};
  system.run(world, state);
  EXPECT_EQ(rings(e).size(), 3u);
}

TEST_F(ShapeBundle, UnchangedShapesAreNotRebuilt) {
  (void)shape(json{{"strokeWidth", 2}});
  (void)shape(json{{"shape", "circle"}, {"strokeWidth", 2}});
  // Reading the JSON has already built both outlines and nothing is marked as changed, so this run
  // has nothing to rebuild.
  system.run(world, state);
  EXPECT_EQ(system.rebuild_count(), 0u);
}

TEST_F(ShapeBundle, ChangedCircleMatchingItsSizeIsNotRebuilt) {
  const auto e = shape(json{{"shape", "circle"}, {"strokeWidth", 2}});
  // A move changes neither the radius nor the stroke, so the mark on the Transform leads to no
  // rebuild.
  world.get_mut<core::Transform>(e)->x = 40;
  world.tracker().mark_changed<core::Transform>(e);
  system.run(world, state);
  EXPECT_EQ(system.rebuild_count(), 0u);
  // A sharp-cornered rect's bounds carry its mitres, so it is rebuilt to the same outline.
  const auto rect = shape(json{{"strokeWidth", 2}});
  // A copy, because a pointer would compare the component with itself if the rebuild writes it in
  // place.
  const PolylineGeometry before = *world.get<PolylineGeometry>(rect);
  world.tracker().mark_changed<core::Transform>(rect);
  system.run(world, state);
  EXPECT_EQ(system.rebuild_count(), 1u);
  EXPECT_EQ(*world.get<PolylineGeometry>(rect), before);
}

TEST_F(ShapeBundle, PreviewSavesAndRestoresTheOutline) {
  const auto e = shape(json{{"stroke", {{"style", "dashed"}, {"width", 4}}}});
  const PolylineGeometry stored = *world.get<PolylineGeometry>(e);
  core::Transform preview = *world.get<core::Transform>(e);
  preview.scale_x = 2.0f;
  state.set_preview_transform(e, preview);
  system.run(world, state);
  // The stroke keeps its width under the scale, so half of 4 is divided by the scale per axis: x
  // is -50 + 2 / 2 = -49, y is -50 + 2 / 1 = -48.
  EXPECT_EQ(world.get<PolylineGeometry>(e)->points[0], (LinePoint{-49, -48}));  // inset for the preview scale
  EXPECT_TRUE(system.saved_outlines().contains(e));

  state.remove_preview_transform(e);
  // With no change recorded, the end of the preview alone has to bring the stored outline back.
  world.tracker() = {};
  system.run(world, state);
  EXPECT_EQ(*world.get<PolylineGeometry>(e), stored);
  EXPECT_TRUE(system.saved_outlines().empty());
}

TEST_F(ShapeBundle, PreviewThatChangedTheScaleDropsTheSavedOutline) {
  const auto e = shape(json{{"stroke", {{"style", "dashed"}, {"width", 4}}}});
  core::Transform preview = *world.get<core::Transform>(e);
  preview.scale_x = 2.0f;
  state.set_preview_transform(e, preview);
  system.run(world, state);
  state.remove_preview_transform(e);
  // The entity now keeps the scale the preview showed. The saved outline was made for scale 1, so
  // restoring it would give the wrong inset; the corner must stay at -49.
  world.get_mut<core::Transform>(e)->scale_x = 2.0f;
  system.run(world, state);
  EXPECT_TRUE(system.saved_outlines().empty());
  EXPECT_EQ(world.get<PolylineGeometry>(e)->points[0], (LinePoint{-49, -48}));
}

TEST_F(ShapeBundle, LayoutScaleIsBakedIntoItsSize) {
  const auto e = shape(json::object());
  // This name selects the baking. In the preview tests the corner stays at -49 under scale 2, so
  // there the size is left alone.
  world.get_mut<core::EntityType>(e)->name = "layout";
  world.get_mut<core::Transform>(e)->scale_x = -2.0f;
  world.get_mut<core::Transform>(e)->scale_y = 3.0f;
  system.run(world, state);
  // The size takes the scale without its sign, 100 × 2 and 100 × 3, while the Transform keeps the
  // sign as -1 or 1, so a mirrored layout stays mirrored.
  EXPECT_EQ(*world.get<Geometry>(e), Geometry::sized(GeometryKind::Rect, 200, 300));
  EXPECT_EQ(world.get<core::Transform>(e)->scale_x, -1.0f);
  EXPECT_EQ(world.get<core::Transform>(e)->scale_y, 1.0f);
}

TEST_F(ShapeBundle, InlineTextBoxFit) {
  const auto e = shape(json::object());
  sync_shape_inline_text_box(world, e);
  EXPECT_TRUE(world.tracker().changed_by_type.empty());  // it matched already
  world.get_mut<TextBoxContent>(e)->box_width = 5;
  // Cleared first, so that a true value afterwards can only come from the fit, which restores 100
  // - 24 = 76.
  world.get_mut<TextBoxContent>(e)->needs_layout = false;
  sync_shape_inline_text_box(world, e);
  EXPECT_EQ(world.get<TextBoxContent>(e)->box_width, 76.0f);
  EXPECT_TRUE(world.get<TextBoxContent>(e)->needs_layout);
}

TEST(PolylineBounds, MitresAndCurves) {
  PolylineGeometry square;
  // The last point repeats the first although the path is also closed, so the closing segment has
  // no length and must not spoil the corner's mitre.
  square.points = {{-49, -49}, {49, -49}, {49, 49}, {-49, 49}, {-49, -49}};
  square.thickness = 2;
  square.closed = true;
  const auto b = plugin_line_element::polyline_outline_extent(square);
  EXPECT_NEAR(b[0], -50, 1e-4);
  EXPECT_NEAR(b[3], 50, 1e-4);
  square.joint_rounded = true;
  // With rounded joints the extent stops at the points themselves, without the half thickness that
  // the mitres added.
  EXPECT_NEAR(plugin_line_element::polyline_outline_extent(square)[0], -49, 1e-4);

  PolylineGeometry arc;  // a half ellipse bulging down to y = 10
  arc.points = {{-10, 0}, {0, 10}, {10, 0}};
  // Handles are offsets from their own point: the first control point is (-10, 0) + (0, 5.52) =
  // (-10, 5.52). The open ends have a handle on the inner side only.
  arc.handles = std::vector<plugin_line_element::PointHandles>{
      {std::nullopt, LinePoint{0, 5.522848f}}, {LinePoint{-5.522848f, 0}, LinePoint{5.522848f, 0}},
      {LinePoint{0, 5.522848f}, std::nullopt}};
  const auto a = plugin_line_element::polyline_outline_extent(arc);
  EXPECT_NEAR(a[3], 10, 1e-3);
  EXPECT_NEAR(a[1], 0, 1e-3);
}

}  // namespace
}  // namespace tarvel::plugin_shape
