// The shape renderer is the plugin that answers for hover and drag tracking,
// so a dragged shape goes into the drag cache's moving picture in the frame
// loop, and the reuse frame shows it where it is dragged.

#include <gtest/gtest.h>

#include "board_pixels.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/plugins/shape-element/renderer.hpp"
#include "tarvel/renderer/host/render_caches.hpp"
#include "tarvel/renderer/runtime/frame_loop.hpp"

namespace tarvel::plugin_shape_element {
namespace {

using renderer::testing::Pixel;

constexpr std::uint32_t kSize = 128;

class ShapeDragFrames : public renderer::testing::BoardPixelsTest {
 protected:
  void SetUp() override {
    BoardPixelsTest::SetUp();
    if (HasFatalFailure()) return;
    auto set = scene::plugin_set_new();
    register_shape_element(set, scene::Tools::without);
    adopt(std::move(set));
    make_board(kSize, kSize);
    shapes = plugin<ShapeElementRenderer>();
  }

  core::Entity spawn(float x, float y, bool with_geometry = true) {
    core::World& world = host->world;
    const core::Entity e = world.spawn_empty_entity();
    (void)world.insert(e, core::Transform{x, y});
    if (with_geometry) (void)world.insert(e, Geometry::sized(GeometryKind::Rect, 20, 20));
    (void)world.insert(e, core::BoundingBox{-10, -10, 10, 10});
    (void)world.insert(e, Fill::solid({1, 0, 0, 1}));
    return e;
  }

  // One frame of the frame loop into the board texture.
  renderer::FrameReport loop_frame() {
    return renderer::run_frame(*host, host->world, camera, host->tool_state(), 1.0f, colour.create_view(), kSize,
                               kSize);
  }

  Pixel pixel_at_world(const std::vector<std::uint8_t>& rgba, float wx, float wy) const {
    const auto x = static_cast<std::uint32_t>(kSize / 2.0f + wx);
    const auto y = static_cast<std::uint32_t>(kSize / 2.0f + wy);
    const std::size_t i = (std::size_t{y} * kSize + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
  }

  ShapeElementRenderer* shapes = nullptr;
};

TEST_F(ShapeDragFrames, TracksTheEntitiesItDraws) {
  ASSERT_NE(shapes, nullptr);
  const core::Entity shape = spawn(0, 0);
  const core::Entity bare = spawn(30, 0, false);
  EXPECT_TRUE(shapes->tracks_hover(host->world, shape));
  EXPECT_FALSE(shapes->tracks_hover(host->world, bare));
}

TEST_F(ShapeDragFrames, ADraggedShapeIsShownFromTheMovingPicture) {
  const core::Entity dragged = spawn(-30, 0);
  (void)spawn(30, 0);
  // A new camera draws everything for three frames.
  for (int i = 0; i < 3; ++i) (void)loop_frame();

  // The drag's first frame captures both pictures; the ones after blit them,
  // the dragged shape displaced by its preview transform.
  core::ToolState& state = host->tool_state();
  state.selection = {dragged};
  state.drag_texture_requested = true;
  state.set_preview_transform(dragged, core::Transform{-30, 0});
  (void)loop_frame();
  ASSERT_EQ(host->render_caches().drag.key, std::vector<core::Entity>{dragged});
  EXPECT_TRUE(host->render_caches().drag.valid);
  state.set_preview_transform(dragged, core::Transform{-30, 30});
  const renderer::FrameReport reuse = loop_frame();
  EXPECT_EQ(reuse.draw_count, 1u);  // the blit alone: no shape is drawn live
  EXPECT_EQ(host->render_caches().drag.key, std::vector<core::Entity>{dragged});

  const auto rgba = read(colour);
  renderer::testing::write_test_png("shape_drag_reuse", kSize, kSize, 4, rgba.data());
  EXPECT_EQ(pixel_at_world(rgba, -30, 30), (Pixel{255, 0, 0, 255}));   // where it is dragged
  EXPECT_EQ(pixel_at_world(rgba, -30, 0), (Pixel{255, 255, 255, 255}));  // not where it was
  EXPECT_EQ(pixel_at_world(rgba, 30, 0), (Pixel{255, 0, 0, 255}));     // the still shape
}

}  // namespace
}  // namespace tarvel::plugin_shape_element
