// The editor overlay drawn through the host's render pass beside the fixture
// boxes: its chrome shows whatever entity its items are anchored to — none on
// an empty board, a selected element scrolled out of view — and never twice;
// drop markers draw while their own bounds are in view, above the elements.

#include <gtest/gtest.h>

#include "box_board.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/plugins/overlay/overlay_renderer.hpp"
#include "tarvel/renderer/host/draw_order.hpp"
#include "host/internals.hpp"

namespace tarvel::renderer::testing {
namespace {

class OverlayChrome : public BoxBoard {
 protected:
  void SetUp() override {
    BoxBoard::SetUp();
    if (HasFatalFailure()) return;
    auto plugin = std::make_unique<plugin_overlay::OverlayRenderer>();
    overlay = plugin.get();
    overlay->set_clock([] { return 100000.0; });
    overlay->init_gpu(*host.backend()->target_mut());
    ASSERT_TRUE(overlay->gpu_ready());
    internals(host).render_plugins.push_back(std::move(plugin));
    internals(host).render_plugin_index["overlay"] = 1;
  }

  // Overlay items are replaced for a frame as the tools do it: the list and the changed flag.
  void show(std::vector<core::OverlayItem> items) {
    host.tool_state().overlays = std::move(items);
    host.tool_state().changed = true;
  }

  std::size_t chrome_items(const WorldRenderResult& r) const {
    std::size_t n = 0;
    for (const auto& batch : r.batches)
      for (const auto& item : batch.items) n += item.plugin_id == "overlay" && item.layer == core::kOverlayLayer;
    return n;
  }

  std::size_t marker_items(const WorldRenderResult& r) const {
    std::size_t n = 0;
    for (const auto& batch : r.batches)
      for (const auto& item : batch.items) n += item.plugin_id == "overlay" && item.layer == 1;
    return n;
  }

  static bool bluish(const std::array<std::uint8_t, 4>& c) { return c[2] > 200 && c[2] - c[0] > 25; }
  static bool white(const std::array<std::uint8_t, 4>& c) { return c[0] > 250 && c[1] > 250 && c[2] > 250; }

  plugin_overlay::OverlayRenderer* overlay = nullptr;
};

TEST_F(OverlayChrome, MarqueeShowsOnAnEmptyBoard) {
  show({core::MarqueeRect{20, 20, 140, 100}});
  const auto result = frame();
  EXPECT_EQ(chrome_items(result), 1u);
  draw(result.batches);
  const auto image = pixels();
  write_png(image, "overlay_marquee_empty_board");
  EXPECT_TRUE(bluish(pixel(image, 80, 20)) || bluish(pixel(image, 80, 19)));
  EXPECT_TRUE(bluish(pixel(image, 20, 60)) || bluish(pixel(image, 19, 60)));
  EXPECT_TRUE(white(pixel(image, 80, 60)));

  // The next still frame keeps it; the marquee gone, the chrome goes.
  EXPECT_EQ(chrome_items(frame()), 1u);
  show({});
  EXPECT_EQ(chrome_items(frame()), 0u);
}

TEST_F(OverlayChrome, FrameStaysWhenTheFirstSelectedScrollsOff) {
  const Entity far = add_box(2000, 2000, 40, 40, {1, 0, 0, 1});
  const Entity near = add_box(60, 40, 40, 40, {0, 0.5f, 0, 1});
  host.tool_state().selection = {far, near};
  show({core::ElementOutline{0, 60, 40, 100, 80}, core::SelectionFrameItem{3, 0, 55, 35, 105, 85, 0, 0, 0, 0}});
  const auto result = frame();
  EXPECT_EQ(chrome_items(result), 1u);
  EXPECT_FALSE(result.extended_visible->contains(far));
  draw(result.batches);
  const auto image = pixels();
  write_png(image, "overlay_selection_scrolled_off");
  EXPECT_TRUE(bluish(pixel(image, 80, 35)) || bluish(pixel(image, 80, 34)));  // the frame's top edge
  EXPECT_TRUE(bluish(pixel(image, 55, 60)) || bluish(pixel(image, 54, 60)));  // its left edge
  const auto inside = pixel(image, 80, 60);
  EXPECT_LT(inside[0], 30);  // the green box under it
  EXPECT_GT(inside[1], 100);
}

TEST_F(OverlayChrome, DropMarkersDrawWhileTheirOwnBoundsAreInView) {
  // The anchor (the first selected) far off screen and low in the stacking;
  // the container under the markers on screen and above it.
  const Entity far = add_box(2000, 2000, 40, 40, {1, 0, 0, 1});
  (void)host.world.insert(far, core::ZOrder{1});
  const Entity container = add_box(50, 30, 60, 60, {0, 0.5f, 0, 1});
  (void)host.world.insert(container, core::ZOrder{5});
  host.tool_state().selection = {far, container};
  show({core::DropFill{65, 45, 95, 75}, core::InsertLine{40, 105, 120, 105}});

  const auto first = frame();  // a full pass: every element keyed afresh
  EXPECT_FALSE(first.extended_visible->contains(far));
  EXPECT_EQ(marker_items(first), 1u);
  draw(first.batches);
  auto image = pixels();
  write_png(image, "overlay_drop_markers_anchor_off");
  const auto plain = pixel(image, 55, 35);    // the container outside the fill
  const auto tinted = pixel(image, 80, 60);   // under the 12 % orange fill
  EXPECT_GT(int(tinted[0]), int(plain[0]) + 40) << "the fill is drawn over the container, not under it";
  const auto line = pixel(image, 80, 105);
  EXPECT_GT(line[0], 200);
  EXPECT_LT(line[2], 60) << "the orange insertion line";

  // A still frame: nothing is prepared again, the markers stay.
  const auto still = frame();
  EXPECT_EQ(marker_items(still), 1u);
  draw(still.batches);
  image = pixels();
  EXPECT_EQ(pixel(image, 80, 60), tinted);
  EXPECT_EQ(pixel(image, 80, 105), line);

  // Panned so that the markers are off screen: not drawn; back: drawn again.
  camera.x += 400;
  EXPECT_EQ(marker_items(frame()), 0u);
  camera.x -= 400;
  const auto back = frame();
  EXPECT_EQ(marker_items(back), 1u);
  draw(back.batches);
  EXPECT_EQ(pixel(pixels(), 80, 60), tinted);
}

TEST_F(OverlayChrome, AnAnchorThatChangesWithTheCameraLeavesNoSecondCopy) {
  const Entity a = add_box(10, 10, 20, 20, {1, 0, 0, 1});
  const Entity b = add_box(120, 80, 20, 20, {0, 0, 1, 1});
  show({core::MarqueeRect{5, 5, 150, 110}});
  EXPECT_EQ(chrome_items(frame()), 1u);
  // A pan that drops the first visible entity (past the band around the view) and the hover naming the other.
  camera.x += 90;
  show({core::MarqueeRect{5, 5, 150, 110}, core::HoverOutline{b}});
  const auto moved = frame();
  EXPECT_FALSE(moved.extended_visible->contains(a));
  EXPECT_EQ(chrome_items(moved), 1u);
  camera.x -= 180;  // and back, with b now out of view
  EXPECT_EQ(chrome_items(frame()), 1u);
}

TEST_F(OverlayChrome, ChromeBlocksNoMergeOfTheBoxesAroundIt) {
  // Two boxes over the origin, one in the overlay layer below the chrome's (0, 0, 0, 0).
  add_box(-10, -10, 30, 30, {1, 0, 0, 1});
  add_box(-5, -5, 30, 30, {0, 1, 0, 1});
  camera.x = 0;
  camera.y = 0;
  show({core::MarqueeRect{10, 10, 100, 100}});
  const auto result = frame();
  std::size_t box_batches = 0;
  for (const auto& batch : result.batches) box_batches += batch.plugin_id == "box";
  EXPECT_EQ(box_batches, 1u);
  EXPECT_EQ(chrome_items(result), 1u);
}

}  // namespace
}  // namespace tarvel::renderer::testing
