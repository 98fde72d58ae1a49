// The brush's stencil fill on the headless device: the non-zero rule, the
// ribbon width, strokes of one merged call each in their own colour, and
// re-tessellation only when a batch changed.
#include <gtest/gtest.h>
#include "tarvel/utils/json.hpp"

#include "board_pixels.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/freedraw/components.hpp"
#include "tarvel/plugins/freedraw/register.hpp"
#include "tarvel/plugins/freedraw/render_plugin.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/register.hpp"

namespace tarvel::plugin_freedraw {
namespace {

using nlohmann::json;
using renderer::testing::Pixel;

json square(float x0, float y0, float x1, float y1) { return json{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

struct BrushPixels : renderer::testing::BoardPixelsTest {
  static constexpr std::uint32_t kSize = 100;
  void SetUp() override {
    BoardPixelsTest::SetUp();
    if (HasFatalFailure()) return;
    scene::PluginSet set = scene::plugin_set_new();
    register_freedraw(set, scene::Tools::without);
    plugin_shape_element::register_shape_element(set, scene::Tools::without);
    adopt(std::move(set));
    make_board(kSize, kSize, gpu::TextureFormat::Rgba8Unorm);
    camera = core::Camera{float(kSize), float(kSize), kSize / 2.0f, kSize / 2.0f, 1.0f};
  }
  core::Entity spawn(json points, json color, int z = 0) {
    const core::Entity e = host->world.spawn_empty_entity();
    const utils::JsonBox components[] = {json{{"type", "freedraw.stroke"}, {"points", points}, {"color", color}, {"zIndex", z}}};
    auto r = core::spawn_world_command_core(host->plugin_set()->components, host->world, e, components);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text);
    return e;
  }
  FreedrawRenderer* brush() { return plugin<FreedrawRenderer>(); }
  static constexpr Pixel kWhite{255, 255, 255, 255};
};

TEST_F(BrushPixels, NonZeroFill) {
  // A bow tie: both lobes are filled; a square wound twice is filled once.
  spawn(json{{10, 10}, {45, 45}, {10, 45}, {45, 10}}, {0, 0, 1, 1});
  json twice = square(55, 55, 90, 90);
  for (const auto& p : square(55, 55, 90, 90)) twice.push_back(p);
  spawn(twice, {1, 0, 0, 0.5});
  const auto image = frame();
  renderer::testing::write_test_png("brush_fill", image);
  EXPECT_EQ(image.at(27, 15), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(image.at(27, 40), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(image.at(15, 27), kWhite);  // outside both lobes of the tie
  const Pixel once = image.at(72, 72);
  EXPECT_NEAR(once.g, 128, 2) << once;  // half red over white, painted once
  EXPECT_EQ(brush()->aa_width(), 2.0f);
}

TEST_F(BrushPixels, StrokesOfOneCallKeepTheirOwnColours) {
  spawn(square(10, 10, 60, 60), {1, 0, 0, 1}, 1);
  spawn(square(40, 40, 90, 90), {0, 0, 1, 1}, 2);
  const auto image = frame();
  renderer::testing::write_test_png("brush_two_colours", image);
  ASSERT_EQ(image.batches.size(), 1u);  // one merged call
  EXPECT_EQ(image.at(20, 20), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(image.at(50, 50), (Pixel{0, 0, 255, 255}));  // the later stroke over the earlier
  EXPECT_EQ(image.at(62, 62), (Pixel{0, 0, 255, 255}));  // inside the earlier's cover quad only
  EXPECT_EQ(image.at(95, 95), kWhite);
}

// A moved stroke of a drawn batch keeps its size and is written into the batch's buffers alone;
// moved onto a later stroke, that one still paints the overlap.
TEST_F(BrushPixels, AMovedStrokeOfADrawnBatchIsDrawnWhereItWent) {
  spawn(square(5, 5, 25, 25), {1, 0, 0, 1}, 1);
  const core::Entity green = spawn(square(40, 5, 60, 25), {0, 1, 0, 1}, 2);
  spawn(square(75, 5, 95, 25), {0, 0, 1, 1}, 3);
  auto image = frame();
  ASSERT_EQ(image.batches.size(), 1u);
  ASSERT_EQ(image.at(50, 15), (Pixel{0, 255, 0, 255}));
  const std::size_t before = brush()->tessellations();
  const auto move = [&](float dx, float dy) {
    auto* t = host->world.get_mut<core::Transform>(green);
    t->x += dx;
    t->y += dy;
    host->world.tracker().mark_changed<core::Transform>(green);
    return frame();
  };
  image = move(0, 50);
  renderer::testing::write_test_png("brush_moved_apart", image);
  EXPECT_EQ(brush()->tessellations(), before + 1) << "the moved stroke alone";
  EXPECT_EQ(image.at(50, 15), kWhite);
  EXPECT_EQ(image.at(50, 65), (Pixel{0, 255, 0, 255}));
  EXPECT_EQ(image.at(15, 15), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(image.at(85, 15), (Pixel{0, 0, 255, 255}));
  // Onto the blue square, which comes later: blue wins where both are, green shows beside it.
  image = move(30, -45);
  renderer::testing::write_test_png("brush_moved_onto", image);
  EXPECT_EQ(image.at(50, 65), kWhite);
  EXPECT_EQ(image.at(85, 20), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(image.at(75, 28), (Pixel{0, 255, 0, 255}));
  EXPECT_EQ(image.at(15, 15), (Pixel{255, 0, 0, 255}));
}

// The brush clears the stencil under its quads, the shapes' 1 there too. A shape's clipped text
// draws right after its shape, which writes its 1 again, so the picture stays right: a shape
// drawn after a stroke covers it and leaves its whole area at 1 for its text.
TEST_F(BrushPixels, AShapeDrawnAfterAStrokeKeepsItsStencilForItsText) {
  const auto shape = [&](float x, plugin_shape_element::Color c, std::int32_t z) {
    const core::Entity e = host->world.spawn_empty_entity();
    (void)host->world.insert(e, core::Transform{x, 50, 1, 1, 0, 0});
    (void)host->world.insert(e, core::BoundingBox{-15, -15, 15, 15});
    (void)host->world.insert(e, plugin_shape_element::Geometry::sized(plugin_shape_element::GeometryKind::Rect, 30, 30));
    (void)host->world.insert(e, plugin_shape_element::Fill::solid(c));
    (void)host->world.insert(e, core::ZIndex{z, core::kNormalLayer});
    (void)host->world.insert(e, core::ElementMarker{});
  };
  shape(25, {1, 0, 0, 1}, 1);
  spawn(square(15, 45, 85, 55), {0, 0, 0, 1}, 2);
  shape(70, {0, 0, 1, 1}, 3);
  const auto image = frame();
  renderer::testing::write_test_png("brush_between_shapes", image);
  EXPECT_EQ(image.at(25, 40), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(image.at(30, 50), (Pixel{0, 0, 0, 255}));   // the stroke over the first shape
  EXPECT_EQ(image.at(65, 50), (Pixel{0, 0, 255, 255}));  // the later shape over the stroke
  for (const std::uint32_t x : {58u, 65u, 80u}) EXPECT_EQ(image.stencil(x, 50), 1) << x;
  EXPECT_EQ(image.stencil(25, 40), 1);
}

TEST_F(BrushPixels, RibbonWidthCachingAndLifecycle) {
  const core::Entity e = spawn(square(30, 30, 70, 70), {0, 0, 0, 1});
  (void)frame();
  const std::size_t first = brush()->tessellations();
  (void)frame();
  EXPECT_EQ(brush()->tessellations(), first);  // nothing changed: the batch is reused
  camera.zoom = 0.05f;
  (void)frame();
  EXPECT_EQ(brush()->aa_width(), 20.0f);
  EXPECT_GT(brush()->tessellations(), first);
  // A child stroke is placed about (0, 0) of its parent.
  const core::Entity parent = host->world.spawn_empty_entity();
  (void)host->world.insert(parent, core::Transform{10, 0, 1, 1, 0, 0});
  (void)host->world.insert(parent, core::BoundingBox{0, 0, 0, 0});
  (void)host->world.insert(e, core::Parent{parent});
  (void)host->world.insert(e, core::Transform{0, 0, 2, 2, 0, 0});
  camera.zoom = 1;
  (void)frame();
  ASSERT_NE(brush()->cached(e), nullptr);
  EXPECT_EQ(brush()->cached(e)->min_x, 70.0f);
  (void)host->world.world_despawn(e);
  (void)frame();
  EXPECT_EQ(brush()->cached(e), nullptr);
}

TEST_F(BrushPixels, LiveOutline) {
  host->tool_state().set_named(std::string(kFreedrawPreviewName), FreedrawPreview{{{10, 10}, {90, 10}}, {0, 0, 0, 1}});
  auto image = frame();
  EXPECT_EQ(image.at(50, 10), kWhite);  // two points draw nothing
  host->tool_state().set_named(std::string(kFreedrawPreviewName),
                               FreedrawPreview{{{10, 10}, {90, 10}, {90, 30}, {10, 30}}, {0, 1, 0, 1}});
  image = frame();
  EXPECT_EQ(image.at(50, 20), (Pixel{0, 255, 0, 255}));
  EXPECT_TRUE(brush()->preview_active());
  EXPECT_FALSE(brush()->is_animating());
}

}  // namespace
}  // namespace tarvel::plugin_freedraw
