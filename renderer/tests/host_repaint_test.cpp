// Frames that repaint only what changed: after every frame the board texture, kept from the frame
// before and repainted where items came, went, moved, changed colour or stacking, equals a whole
// redraw of the same world, pixel for pixel; what cannot be bounded draws whole.

#include <gtest/gtest.h>

#include <random>

#include "box_board.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/frame_control.hpp"

namespace tarvel::renderer {
namespace {

using testing::BoxBoard;
using testing::BoxColor;

class Repaint : public BoxBoard {
 protected:
  void SetUp() override {
    BoxBoard::SetUp();
    if (HasFatalFailure()) return;
    host.now_ms = [this] { return now; };
    resize_viewport(host, float(kWidth), float(kHeight), 1.0f, kWidth, kHeight);
    host.camera_controller.x = kWidth / 2.0f;
    host.camera_controller.y = kHeight / 2.0f;
    host.camera_controller.zoom = 1;
    sync_camera(host);
    auto texture = device.create_texture({.label = "whole_redraw",
                                          .size = {kWidth, kHeight, 1},
                                          .format = gpu::TextureFormat::Rgba8UnormSrgb,
                                          .usage = gpu::TextureUsage::RenderAttachment |
                                                   gpu::TextureUsage::TextureBinding});
    ASSERT_TRUE(texture.has_value());
    whole = std::move(*texture);
  }

  // One frame of the frame loop into the kept texture, or into the next of a ring of them, as the
  // program draws; `pixels()` then reads the one just drawn.
  FrameReport step() {
    now += 16;
    if (!ring.empty()) colour = ring[frames++ % ring.size()];
    return host_frame_update(host, colour.create_view(), kWidth, kHeight);
  }
  void use_ring(std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      auto texture = device.create_texture({.label = "board_ring",
                                            .size = {kWidth, kHeight, 1},
                                            .format = gpu::TextureFormat::Rgba8UnormSrgb,
                                            .usage = gpu::TextureUsage::RenderAttachment |
                                                     gpu::TextureUsage::TextureBinding});
      ASSERT_TRUE(texture.has_value());
      ring.push_back(std::move(*texture));
    }
  }

  // The same world drawn whole into a texture of its own; the host's caches are left as they were.
  std::vector<std::uint8_t> whole_redraw() {
    const WorldRenderCaches kept = internals(host).render_caches.world;
    host.world.tracker().everything_changed = true;
    const core::Camera camera = host.render_camera();
    auto r = render_world(host, host.world, camera, host.backend()->target_mut(), host.tool_state(), 1.0f);
    auto f = begin_texture_frame(host.backend()->target(), whole.create_view(), kWidth, kHeight,
                                 gpu::Color{1.0, 1.0, 1.0, 1.0});
    EXPECT_TRUE(f.has_value());
    if (f) {
      merged_board_pass(host, *host.backend(), *f, r.batches, camera, host.tool_state(), 1.0f, true);
      EXPECT_TRUE(submit_frame(queue, std::move(*f)).has_value());
    }
    internals(host).render_caches.world = kept;
    host.world.tracker() = {};
    return read(whole);
  }

  // A few random changes: moves (some to the texture's edge and out of view), new boxes, removals,
  // new colours, new stacking and new sizes.
  void change_at_random(std::mt19937& random, std::vector<Entity>& boxes) {
    std::uniform_real_distribution<float> coord(-30.0f, 180.0f);
    std::uniform_real_distribution<float> side(2.0f, 40.0f);
    std::uniform_real_distribution<float> channel(0.0f, 1.0f);
    std::uniform_int_distribution<int> ops(1, 3);
    auto& world = host.world;
    for (int n = ops(random); n > 0; --n) {
      const int op = std::uniform_int_distribution<int>(0, 5)(random);
      if (op == 1 || boxes.size() < 4) {
        const float a = std::uniform_real_distribution<float>(0.4f, 1.0f)(random);
        const Entity e = add_box(coord(random), coord(random), side(random), side(random),
                                 {channel(random) * a, channel(random) * a, channel(random) * a, a});
        (void)world.insert(e, core::ZIndex{std::uniform_int_distribution<int>(0, 4)(random), 1});
        boxes.push_back(e);
        continue;
      }
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, boxes.size() - 1)(random);
      const Entity e = boxes[at];
      switch (op) {
        case 0:
          world.get_mut<core::Transform>(e)->x = coord(random);
          world.get_mut<core::Transform>(e)->y = coord(random);
          world.tracker().mark_changed<core::Transform>(e);
          break;
        case 2:
          (void)world.world_despawn(e);
          boxes.erase(boxes.begin() + std::ptrdiff_t(at));
          break;
        case 3:
          (void)world.insert(e, BoxColor{{channel(random), channel(random), channel(random), 1.0f}});
          break;
        case 4:
          (void)world.insert(e, core::ZIndex{std::uniform_int_distribution<int>(0, 4)(random), 1});
          break;
        default:
          (void)world.insert(e, core::BoundingBox{0, 0, side(random), side(random)});
          break;
      }
    }
  }

  // Runs `steps` random steps; answers the first step whose kept texture differs from a whole redraw.
  std::optional<int> first_difference(std::uint32_t seed, int steps, int* repainted = nullptr) {
    std::mt19937 random(seed);
    std::vector<Entity> boxes;
    for (int i = 0; i < 12; ++i) change_at_random(random, boxes);
    step();
    for (int i = 0; i < steps; ++i) {
      change_at_random(random, boxes);
      const FrameReport report = step();
      if (repainted && !report.repainted.empty()) ++*repainted;
      const auto kept = pixels();
      const auto redrawn = whole_redraw();
      if (kept != redrawn) {
        write_png(kept, "repaint_kept_" + std::to_string(seed));
        write_png(redrawn, "repaint_whole_" + std::to_string(seed));
        return i;
      }
    }
    return std::nullopt;
  }

  double now = 1'000'000.0;
  gpu::Texture whole;
  std::vector<gpu::Texture> ring;
  std::size_t frames = 0;
};

// One kept texture, and a ring of three, whose each texture holds the picture of three frames ago.
class RepaintSeeds : public Repaint, public ::testing::WithParamInterface<std::tuple<std::uint32_t, std::size_t>> {};

TEST_P(RepaintSeeds, KeptAndRepaintedEqualsAWholeRedraw) {
  if (const std::size_t size = std::get<1>(GetParam()); size > 1) use_ring(size);
  int repainted = 0;
  EXPECT_EQ(first_difference(std::get<0>(GetParam()), 50, &repainted), std::nullopt);
  // Most steps change a few small boxes: they repaint in part.
  EXPECT_GT(repainted, 25);
}
INSTANTIATE_TEST_SUITE_P(Seeds, RepaintSeeds,
                         ::testing::Combine(::testing::Values(1u, 2u, 3u, 4u), ::testing::Values(1u, 3u)));

// A plugin that draws past the bounds it states (a shadow it leaves out) would leave its old
// pixels behind: the comparison sees it, and the plugin that says nothing draws whole.
TEST_F(Repaint, DrawingPastTheStatedBoundsIsCaughtAndUnboundedPluginsDrawWhole) {
  box->overreach = 3.0f;
  EXPECT_NE(first_difference(9, 40), std::nullopt);
  box->bounds_hold = false;
  int repainted = 0;
  EXPECT_EQ(first_difference(10, 20, &repainted), std::nullopt);
  EXPECT_EQ(repainted, 0);
}

TEST_F(Repaint, OneSmallChangeRepaintsItsOldAndNewPlace) {
  const Entity a = add_box(10, 10, 20, 20, {1, 0, 0, 1});
  add_box(100, 60, 20, 20, {0, 0, 1, 1});
  step();
  EXPECT_EQ(step().draw_count, 0u);  // nothing changed: nothing drawn
  host.world.get_mut<core::Transform>(a)->x = 25;
  host.world.tracker().mark_changed<core::Transform>(a);
  const FrameReport moved = step();
  ASSERT_EQ(moved.repainted.size(), 1u);  // the old and the new place touch: one rectangle
  EXPECT_EQ(moved.repainted[0], (PixelRect{8, 8, 39, 24}));
  EXPECT_EQ(pixels(), whole_redraw());
  // A camera move draws whole.
  host.camera_controller.x += 5;
  sync_camera(host);
  EXPECT_TRUE(step().repainted.empty());
  EXPECT_EQ(pixels(), whole_redraw());
}

TEST(FrameDamagePixels, RectanglesAreGrownClippedAndMerged) {
  const core::Camera camera{100, 100, 50, 50, 1};  // world [0, 100]² on 100 × 100 pixels
  FrameDamage damage;
  damage.add({10, 10, 20, 20});
  damage.add({19, 19, 30, 30});    // meets the first once grown
  damage.add({60, 60, 70, 70});
  damage.add({-50, -50, -40, -40});  // out of view
  damage.add({95, 95, 120, 120});    // clipped at the edge
  EXPECT_EQ(damage_pixels(damage, camera, 100, 100),
            (std::vector<PixelRect>{{8, 8, 24, 24}, {58, 58, 14, 14}, {93, 93, 7, 7}}));
  // Zoom 2 on a 200-pixel target: world [25, 75]² fills it.
  EXPECT_EQ(damage_pixels(damage, core::Camera{100, 100, 50, 50, 2}, 200, 200).front(), (PixelRect{0, 0, 22, 22}));
  FrameDamage chrome;
  chrome.add({});  // an item without bounds may be anywhere
  EXPECT_TRUE(chrome.whole());
  FrameDamage many;
  for (std::size_t i = 0; i <= FrameDamage::kMaxRects; ++i) many.add({float(2 * i), 0, float(2 * i) + 1, 1});
  EXPECT_TRUE(many.whole());
  // Bounds that meet are one rectangle from the start: a crowded element's parts, each item's
  // old and new bounds, do not use up the count.
  FrameDamage parts;
  for (std::size_t i = 0; i <= 4 * FrameDamage::kMaxRects; ++i) parts.add({float(i), 0, float(i) + 1, 1});
  parts.add({300, 300, 310, 310});
  parts.add({-5, -5, 2, 0.5f});
  EXPECT_EQ(parts.rects(), (std::vector<core::Rect>{{300, 300, 310, 310}, {-5, -5, 257, 1}}));
  EXPECT_FALSE(repaint_pays(std::vector<PixelRect>{{0, 0, 100, 34}}, 100, 100));
  EXPECT_TRUE(repaint_pays(std::vector<PixelRect>{{0, 0, 100, 33}}, 100, 100));
}

}  // namespace
}  // namespace tarvel::renderer
