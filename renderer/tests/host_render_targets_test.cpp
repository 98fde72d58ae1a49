/*
 * Checks the steps behind drawing into textures: splitting batches by entity, deciding whether a
 * captured drag picture can be reused, and placing that picture on the screen. The first three
 * tests work on plain values, with DragCache as the shared record; the RenderTargets tests use a
 * device and, at the end, read pixels back. A capture counts as reusable only once it is marked
 * and a moving view exists.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "box_board.hpp"
#include "tarvel/renderer/host/render_targets.hpp"

namespace tarvel::renderer {
namespace {

using scene::DrawBatch;
using scene::DrawItem;

DrawItem at(std::uint32_t index, std::uint8_t layer = 1) {
  return DrawItem{Entity(index, 1), "box", layer, 0, 0, 0, {0, 0}, {}};
}

TEST(SplitBatches, MembershipDecidesAndOverlayItemsFollowWanted) {
  const std::vector<DrawBatch> batches{DrawBatch{{at(1), at(2)}, "box"}, DrawBatch{{at(3, 2)}, "overlay", 0, 0, {}, 0, 2},
                                       DrawBatch{{at(4)}, "box"}};
  // Items 2 and 4 are in the set and 3 is not, yet the overlay batch of 3 comes with the true call
  // and is absent from the false one.
  const EntitySet set{Entity(2, 1), Entity(4, 1)};
  const auto wanted = split_batches_by_membership(batches, set, true);
  ASSERT_EQ(wanted.size(), 3u);
  EXPECT_EQ(wanted[0].items, (std::vector<DrawItem>{at(2)}));
  EXPECT_EQ(wanted[1].layer, 2);
  const auto unwanted = split_batches_by_membership(batches, set, false);
  ASSERT_EQ(unwanted.size(), 1u);  // no overlay item, and the batch of 4 is gone
  EXPECT_EQ(unwanted[0].items, (std::vector<DrawItem>{at(1)}));
}

TEST(DragCacheRecord, MatchesOnlyTheSameListAtTheSameZoom) {
  DragCache cache;
  const std::vector<Entity> list{Entity(1, 1), Entity(2, 1)};
  mark_drag_cache_captured(cache, list, 2.0f);
  EXPECT_FALSE(drag_cache_matches(cache, list, 2.0f));  // no moving view yet
  cache.moving_view = gpu::TextureView{};
  // The zoom may differ slightly: 0.00009 still matches, 0.0002 does not. The entities must be the
  // same in the same order, so a swapped or shortened list fails.
  const struct {
    std::vector<Entity> list;
    float zoom;
    bool matches;
  } cases[] = {{list, 2.0f, true},
               {list, 2.00009f, true},
               {list, 2.0002f, false},
               {{Entity(2, 1), Entity(1, 1)}, 2.0f, false},
               {{Entity(1, 1)}, 2.0f, false}};
  for (const auto& c : cases) EXPECT_EQ(drag_cache_matches(cache, c.list, c.zoom), c.matches) << c.zoom;
  EXPECT_EQ(clamp_texture_side(0, 4096), 1u);
  EXPECT_EQ(clamp_texture_side(5000, 4096), 4096u);
  EXPECT_EQ(clamp_texture_side(300, 4096), 300u);
}

TEST(DragBlitUniform, PureOffsetMapsTheScreenToTheWorldPointMinusTheOffset) {
  DragCache cache;
  cache.capture = {100.0f, 50.0f, 400.0f, 200.0f, 2.0f};  // 200 × 100 world units around (100, 50)
  const core::Transform identity{};
  const core::Transform moved{30.0f, -10.0f};
  const float cx = 0.0f, cy = 0.0f, zoom = 2.0f, vw = 800.0f, vh = 600.0f;
  const BlitUniform u = drag_blit_uniform(cache, identity, moved, cx, cy, zoom, vw, vh);
  // A screen point at uv (0.75, 0.25) sees world (100, -75); the picture holds it at (70, -65).
  const float su = 0.75f, sv = 0.25f;
  // Applies the uniform the way it is meant to be read: a 2 × 2 matrix on the screen uv measured
  // from its middle, plus base_center, gives the uv in the picture.
  const float mu = u.base_center[0] + u.inverse_row0[0] * (su - 0.5f) + u.inverse_row0[1] * (sv - 0.5f);
  const float mv = u.base_center[1] + u.inverse_row1[0] * (su - 0.5f) + u.inverse_row1[1] * (sv - 0.5f);
  // The expected uv is (0.35, -0.65); the negative v means this screen point lies outside the
  // picture.
  EXPECT_NEAR(mu, (70.0f - 100.0f) / 200.0f + 0.5f, 1e-5f);
  EXPECT_NEAR(mv, (-65.0f - 50.0f) / 100.0f + 0.5f, 1e-5f);
  EXPECT_EQ(u.current_center, (std::array<float, 2>{0.5f, 0.5f}));

  // Degenerate inputs stay finite: a zero scale and an empty viewport.
  const BlitUniform d = drag_blit_uniform(cache, identity, core::Transform{0, 0, 0.0f, 1.0f}, cx, cy, zoom, 0, 0);
  // Works out to 25: one pixel at zoom 2 is 0.5 world units, times 10000 is 5000, over the
  // picture's width of 200.
  EXPECT_NEAR(d.inverse_row0[0], 2.0f / 400.0f * 10000.0f * 1.0f / 2.0f, 1e-2f);  // 1 / 0.0001, a 1 × 1 viewport
  for (float v : {d.inverse_row0[0], d.inverse_row0[1], d.inverse_row1[0], d.inverse_row1[1], d.base_center[0]})
    EXPECT_TRUE(std::isfinite(v));
  EXPECT_EQ(neutral_blit_uniform().base_center, (std::array<float, 2>{8.0f, 8.0f}));
}

class RenderTargets : public testing::BoxBoard {};

TEST_F(RenderTargets, MovingTextureOfZeroSizeIsOnePixelAndRecreatedOnlyOnChange) {
  DragCache cache;
  ensure_drag_moving_texture(cache, device, 0, 0, gpu::TextureFormat::Rgba8UnormSrgb);
  ASSERT_TRUE(cache.moving_texture.has_value());
  EXPECT_EQ(cache.moving_texture->width(), 1u);
  EXPECT_EQ(cache.moving_texture->height(), 1u);
  mark_drag_cache_captured(cache, {}, 1.0f);
  const gpu::Texture first = *cache.moving_texture;
  ensure_drag_moving_texture(cache, device, 1, 1, gpu::TextureFormat::Rgba8UnormSrgb);
  EXPECT_TRUE(*cache.moving_texture == first);
  EXPECT_TRUE(cache.valid);
  // The size is unchanged, so the format alone forces a new texture. That one does not hold the
  // captured picture, hence valid must drop to false.
  ensure_drag_moving_texture(cache, device, 1, 1, gpu::TextureFormat::Rgba8Unorm);
  EXPECT_FALSE(*cache.moving_texture == first);
  EXPECT_FALSE(cache.valid);
}

TEST_F(RenderTargets, TextureFrameNeedsATargetAndABatchOfAnUnknownPluginIsSkipped) {
  EXPECT_FALSE(begin_texture_frame(nullptr, colour.create_view(), kWidth, kHeight, {}).has_value());
  FrameSlot slot;
  // The slot nests two optionals: the outer one is filled by storing, the inner one stays empty
  // because no frame could begin without a target.
  store_frame(slot, begin_texture_frame(nullptr, colour.create_view(), kWidth, kHeight, {}));
  ASSERT_TRUE(slot.has_value());
  EXPECT_FALSE(slot->has_value());

  const Entity e = add_box(10, 10, 40, 40, {1, 0, 0, 1});
  auto r = render_world(host, host.world, camera, host.backend()->target_mut(), host.tool_state(), 1.0f);
  std::vector<DrawBatch> batches = r.batches;
  // A copy of the real batch, so only the plugin id differs. It goes in first, so drawing has to
  // get past it to reach the red box.
  DrawBatch stranger = batches.at(0);
  stranger.plugin_id = "nobody";
  batches.insert(batches.begin(), stranger);
  EXPECT_EQ(draw(batches), 1u);
  EXPECT_EQ(box->draw_calls, 1u);
  const auto image = pixels();
  EXPECT_EQ(pixel(image, 20, 20), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  (void)e;
}

}  // namespace
}  // namespace tarvel::renderer
