#include <gtest/gtest.h>

#include <cstdlib>

#include "box_board.hpp"
#include "tarvel/renderer/host/drag_cache.hpp"
#include "tarvel/utils/log.hpp"
#include "host/internals.hpp"

namespace tarvel::renderer {
namespace {

using testing::BoxBoard;

constexpr std::array<float, 4> kRed{1, 0, 0, 1};
constexpr std::array<float, 4> kGreen{0, 1, 0, 1};
constexpr std::array<float, 4> kBlue{0, 0, 1, 1};

// Every case runs on a board texture that takes copies (the static picture
// is copied in and only where the moving picture can show is shaded) and on
// one that does not (the blit shades every pixel): the pixels must not differ.
class DragCacheFrames : public BoxBoard, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    BoxBoard::SetUp();
    if (HasFatalFailure()) return;
    if (GetParam()) {
      auto texture = device.create_texture({.label = "board_texture",
                                            .size = {kWidth, kHeight, 1},
                                            .format = gpu::TextureFormat::Rgba8UnormSrgb,
                                            .usage = gpu::TextureUsage::RenderAttachment |
                                                     gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst});
      ASSERT_TRUE(texture.has_value()) << texture.error().to_string();
      colour = std::move(*texture);
    }
    add_box(10, 10, 50, 40, kGreen);
    add_box(90, 60, 50, 40, kBlue);
    moving = add_box(40, 40, 20, 30, kRed);  // over the green box's corner
  }

  // One composited frame with the live set L and moving set K.
  std::uint32_t composite(const EntitySet& live, const EntitySet& k, bool capture) {
    const auto r = frame();
    ensure_drag_blit_resources(host, *host.backend()->target(), kWidth, kHeight);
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

  // A reuse frame with `moving` previewed at `at` against a full redraw with it placed there.
  void expect_reuse_frame_equals_full_redraw(core::Transform at, const std::string& name) {
    const EntitySet k{moving};
    composite(k, k, true);
    host.tool_state().set_preview_transform(moving, at);
    EXPECT_EQ(composite(k, k, false), 1u);
    const auto reused = pixels();
    write_png(reused, name);
    expect_same_picture(reused, full_redraw_with_moving_at(at));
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

TEST_P(DragCacheFrames, ReuseFrameAtAnOffsetEqualsAFullRedrawOfTheMovedWorld) {
  const EntitySet k{moving};
  EXPECT_EQ(composite(k, k, true), 1u);  // the blit; nothing else is live
  const auto captured = pixels();
  write_png(captured, "drag_cache_capture");
  EXPECT_EQ(internals(host).render_caches.drag.moving_width, 184u);  // 20 + 2 × (2 + 80)
  EXPECT_EQ(internals(host).render_caches.drag.moving_height, 196u);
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

TEST_P(DragCacheFrames, AMovingPictureHalfOffScreenIsCutAtTheEdges) {
  const struct {
    const char* name;
    core::Transform at;
  } cases[] = {
      {"past the left and top edges", {-8, -12}},
      {"past the right and bottom edges", {float(kWidth) - 9, float(kHeight) - 14}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_reuse_frame_equals_full_redraw(c.at, std::string("drag_cache_edge_") + (GetParam() ? "copied" : "shaded"));
  }
}

TEST_P(DragCacheFrames, ASmallMovingPictureIsShownWhereverItIsDragged) {
  // At zoom 0.25 the picture of a 40 × 40 box (52 px with its margin) covers a
  // fraction of the board. Its texels fall on the board's pixels and the
  // offsets are whole pixels, so the box's edges are exact too.
  camera.zoom = 0.25f;
  moving = add_box(100, 8, 40, 40, kRed);
  const struct {
    const char* name;
    core::Transform at;
  } cases[] = {
      {"top left", {-232, -172}},
      {"top right", {352, -172}},
      {"bottom left", {-232, 252}},
      {"bottom right", {352, 252}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_reuse_frame_equals_full_redraw(c.at, std::string("drag_cache_small_") + (GetParam() ? "copied" : "shaded"));
  }
}

TEST_P(DragCacheFrames, ASingleAnchoredEntityThatScalesIsShownInWhole) {
  // Twice the size: 40 × 60 from (40, 40); the picture is magnified, so only
  // its interior can equal the redraw exactly.
  const EntitySet k{moving};
  composite(k, k, true);
  const core::Transform at{40, 40, 2, 2, 0};
  host.tool_state().set_preview_transform(moving, at);
  EXPECT_EQ(composite(k, k, false), 1u);
  const auto reused = pixels();
  write_png(reused, std::string("drag_cache_scaled_") + (GetParam() ? "copied" : "shaded"));
  const auto reference = full_redraw_with_moving_at(at);
  for (std::uint32_t y = 43; y < 98; y += 3)
    for (std::uint32_t x = 43; x < 78; x += 3) EXPECT_EQ(pixel(reused, x, y), pixel(reference, x, y)) << x << ", " << y;
  using Px = std::array<std::uint8_t, 4>;
  EXPECT_EQ(pixel(reused, 77, 97), (Px{255, 0, 0, 255}));  // the far corner of the grown box
}

TEST_P(DragCacheFrames, WithoutMovingEntitiesTheStaticPictureIsBlitAndTheLiveSetDrawnLive) {
  const EntitySet live{moving};
  EXPECT_EQ(composite(live, {}, true), 2u);  // the blit and the live box batch
  const auto composited = pixels();
  const auto reference = full_redraw_with_moving_at(core::Transform{40, 40});
  expect_same_picture(composited, reference);
}

TEST_P(DragCacheFrames, HandleEditOrUnevenMovesDrawTheMovingEntitiesLive) {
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

TEST_P(DragCacheFrames, MovingTextureIsSizedToTheContentWithinTheTextureLimit) {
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
    EXPECT_EQ(internals(host).render_caches.drag.moving_width, c.tw);
    EXPECT_EQ(internals(host).render_caches.drag.moving_height, c.th);
    EXPECT_FLOAT_EQ(internals(host).render_caches.drag.capture.zoom, c.capture_zoom);
    ASSERT_TRUE(host.world.world_despawn(big).has_value());
  }
}

// A capture whose commands fail leaves both pictures invalid, so the next
// frame captures again; a run of failures is logged once.
TEST_P(DragCacheFrames, AFailedCaptureIsNotTakenForAPictureAndIsTriedAgain) {
  std::vector<std::string> errors;
  auto previous = utils::set_log_sink([&](utils::LogLevel level, std::string_view, std::string_view message) {
    if (level == utils::LogLevel::Error) errors.emplace_back(message);
  });
  const EntitySet k{moving};
  const DragCache& drag = internals(host).render_caches.drag;
  box->record_faults = true;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(composite(k, k, true), 0u);
    EXPECT_FALSE(drag.valid) << "the moving picture";
    EXPECT_FALSE(drag.static_valid) << "the static picture";
    EXPECT_FALSE(host.tool_state().has_named("select.drag_texture_ready"));
    EXPECT_TRUE(host.redraw_requested);
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("submit"), std::string::npos) << errors[0];

  box->record_faults = false;
  EXPECT_EQ(composite(k, k, true), 1u);
  EXPECT_TRUE(drag.valid);
  EXPECT_TRUE(drag.static_valid);
  utils::set_log_sink(previous);
  EXPECT_EQ(errors.size(), 1u);
  expect_reuse_frame_equals_full_redraw(core::Transform{77, 63}, "drag_cache_after_failure");
}

// A failed blit uniform upload shows nothing from a picture it did not place.
TEST_P(DragCacheFrames, AFailedUniformUploadDrawsNothing) {
  const EntitySet k{moving};
  EXPECT_EQ(composite(k, k, true), 1u);
  auto& drag = internals(host).render_caches.drag;
  const gpu::Buffer uniform = *drag.blit_uniform;
  auto too_small = device.create_buffer(
      gpu::BufferDescriptor{"blit_uniform_too_small", 16, gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
  ASSERT_TRUE(too_small);
  drag.blit_uniform = *too_small;
  auto previous = utils::set_log_sink([](utils::LogLevel, std::string_view, std::string_view) {});
  EXPECT_EQ(composite(k, k, true), 0u);
  EXPECT_FALSE(drag.static_valid);
  utils::set_log_sink(previous);
  drag.blit_uniform = uniform;
  EXPECT_EQ(composite(k, k, true), 1u);
  EXPECT_TRUE(drag.static_valid);
}

TEST_P(DragCacheFrames, NothingIsDrawnWithoutBlitResources) {
  const EntitySet k{moving};
  frame();
  CompositeInputs in;
  in.live = &k;
  in.moving = &k;
  EXPECT_EQ(composite_cached_frame(host, in), 0u);
}

INSTANTIATE_TEST_SUITE_P(BoardTexture, DragCacheFrames, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "TakesCopies" : "TakesNoCopies";
                         });

}  // namespace
}  // namespace tarvel::renderer
