#include <gtest/gtest.h>

#include <cstdlib>

#include "box_board.hpp"
#include "tarvel/renderer/host/drag_cache.hpp"

namespace tarvel::renderer {
namespace {

using testing::BoxBoard;

constexpr std::array<float, 4> kRed{1, 0, 0, 1};
constexpr std::array<float, 4> kGreen{0, 1, 0, 1};
constexpr std::array<float, 4> kBlue{0, 0, 1, 1};

class DragCacheFrames : public BoxBoard {
 protected:
  void SetUp() override {
    BoxBoard::SetUp();
    if (HasFatalFailure()) return;
    add_box(10, 10, 50, 40, kGreen);
    add_box(90, 60, 50, 40, kBlue);
    moving = add_box(40, 40, 20, 30, kRed);  // over the green box's corner
  }

  // One composited frame with the live set L and moving set K.
  std::uint32_t composite(const EntitySet& live, const EntitySet& k, bool capture) {
    const auto r = frame();
    ensure_drag_blit_resources(host, *host.backend->target(), kWidth, kHeight);
    std::vector<Entity> list(k.begin(), k.end());
    std::sort(list.begin(), list.end());
    std::vector<Entity> live_list(live.begin(), live.end());
    std::sort(live_list.begin(), live_list.end());
    CompositeInputs in;
    in.live = &live;
    in.moving = &k;
    in.moving_list = list;
    in.static_key = {live_list, camera.x, camera.y, kWidth, kHeight, camera.zoom};
    in.static_capture_needed = capture;
    in.batches = r.batches;
    in.camera = camera;
    in.target_view = colour.create_view();
    in.width = kWidth;
    in.height = kHeight;
    return composite_cached_frame(host, in);
  }

  // The same world drawn the plain way, with `moving` at `at`.
  std::vector<std::uint8_t> full_redraw_with_moving_at(core::Transform at) {
    host.tool_state().clear_preview_transforms();
    *host.world.get_mut<core::Transform>(moving) = at;
    host.world.tracker().mark_changed<core::Transform>(moving);
    draw(frame().batches);
    return pixels();
  }

  // Interiors exact; along edges at most a small difference.
  void expect_same_picture(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want) {
    ASSERT_EQ(got.size(), want.size());
    int differing = 0, worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      const int d = std::abs(int(got[i]) - int(want[i]));
      worst = std::max(worst, d);
      differing += d > 0;
    }
    EXPECT_LE(worst, 8);
    EXPECT_LE(differing, 40);
  }

  Entity moving;
};

TEST_F(DragCacheFrames, ReuseFrameAtAnOffsetEqualsAFullRedrawOfTheMovedWorld) {
  const EntitySet k{moving};
  EXPECT_EQ(composite(k, k, true), 1u);  // the blit; nothing else is live
  const auto captured = pixels();
  write_png(captured, "drag_cache_capture");
  EXPECT_EQ(host.render_caches.drag.moving_width, 184u);  // 20 + 2 × (2 + 80)
  EXPECT_EQ(host.render_caches.drag.moving_height, 196u);
  EXPECT_TRUE(host.tool_state().has_named("select.drag_texture_ready"));

  // The select tool moves the box by (37, 23) through a preview transform.
  host.tool_state().set_preview_transform(moving, core::Transform{77, 63});
  const std::uint32_t prepares = box->prepare_calls;
  const std::uint32_t draws = box->draw_calls;
  EXPECT_EQ(composite(k, k, false), 1u);
  EXPECT_EQ(box->draw_calls, draws);  // no box batch is drawn: the blit shows both pictures
  EXPECT_LE(box->prepare_calls, prepares + 1);
  const auto reused = pixels();
  write_png(reused, "drag_cache_reuse");

  const auto reference = full_redraw_with_moving_at(core::Transform{77, 63});
  write_png(reference, "drag_cache_reference");
  expect_same_picture(reused, reference);
  using Px = std::array<std::uint8_t, 4>;
  EXPECT_EQ(pixel(reused, 87, 78), (Px{255, 0, 0, 255}));   // the moved box
  EXPECT_EQ(pixel(reused, 45, 45), (Px{0, 255, 0, 255}));   // green where the box was
}

TEST_F(DragCacheFrames, WithoutMovingEntitiesTheStaticPictureIsBlitAndTheLiveSetDrawnLive) {
  const EntitySet live{moving};
  EXPECT_EQ(composite(live, {}, true), 2u);  // the blit and the live box batch
  const auto composited = pixels();
  const auto reference = full_redraw_with_moving_at(core::Transform{40, 40});
  expect_same_picture(composited, reference);
}

TEST_F(DragCacheFrames, HandleEditOrUnevenMovesDrawTheMovingEntitiesLive) {
  const Entity second = add_box(120, 10, 20, 20, kRed);
  const EntitySet k{moving, second};
  composite(k, k, true);
  const struct {
    const char* name;
    core::Transform first, other;
    bool handle_edit;
    std::uint32_t draws;
  } cases[] = {
      {"same offset", {50, 45}, {130, 15}, false, 1},
      {"different offsets", {50, 45}, {121, 15}, false, 2},
      {"one rotates", {50, 45, 1, 1, 0.3f}, {130, 15}, false, 2},
      {"handle edit", {50, 45}, {130, 15}, true, 2},
  };
  for (const auto& c : cases) {
    host.tool_state().set_preview_transform(moving, c.first);
    host.tool_state().set_preview_transform(second, c.other);
    if (c.handle_edit) host.tool_state().set_named("handle_edit_preview", moving);
    EXPECT_EQ(composite(k, k, false), c.draws) << c.name;
    host.tool_state().remove_named("handle_edit_preview");
  }
}

TEST_F(DragCacheFrames, MovingTextureIsSizedToTheContentWithinTheTextureLimit) {
  const struct {
    float w, h, zoom;
    std::uint32_t tw, th;
    float capture_zoom;
  } cases[] = {
      {1000, 500, 1.0f, 1360, 760, 1.0f},
      {2000, 100, 4.0f, 4096, 448, 1.6f},  // padded to 2560 × 280, at 4096 / 2560
  };
  for (const auto& c : cases) {
    const Entity big = add_box(0, 0, c.w, c.h, kBlue);
    camera.zoom = c.zoom;
    const EntitySet k{big};
    composite(k, k, true);
    EXPECT_EQ(host.render_caches.drag.moving_width, c.tw);
    EXPECT_EQ(host.render_caches.drag.moving_height, c.th);
    EXPECT_FLOAT_EQ(host.render_caches.drag.capture.zoom, c.capture_zoom);
    ASSERT_TRUE(host.world.world_despawn(big).has_value());
  }
}

TEST_F(DragCacheFrames, NothingIsDrawnWithoutBlitResources) {
  const EntitySet k{moving};
  frame();
  CompositeInputs in;
  in.live = &k;
  in.moving = &k;
  EXPECT_EQ(composite_cached_frame(host, in), 0u);
}

}  // namespace
}  // namespace tarvel::renderer
