// The remote cursor overlay drawn headless from a published board snapshot.
#include <gtest/gtest.h>

#include "tarvel/desktop/view/remote_cursors.hpp"
#include "view_fixture.hpp"

namespace tarvel::desktop::view {
namespace {

using Rgba = ui::Pixels::Rgba;

// Each test publishes a board snapshot holding cursors, draws the overlay into a picture and
// samples pixels at places worked out from the cursor's tip. One check skips the picture and reads
// the frame's recorded items instead, which gives exact tag bounds.
class RemoteCursors : public testing::ViewTest {
 protected:
  // The snapshot is published outside the fixture object, so it has to be cleared here or the next
  // test could see these cursors.
  void TearDown() override { board::publish_board_shared(nullptr); }
  // Publishes before building the overlay, which takes no arguments and finds the cursors in the
  // snapshot. A `visible` of nullopt leaves the visibility unset, a case apart from true and
  // false.
  ui::Pixels shown(std::vector<board::RemoteCursorItem> cursors, std::optional<bool> visible, const std::string& png,
                   ui::Size size = {240, 120}) {
    auto shared = std::make_shared<board::BoardSharedState>();
    shared->remote_cursors = std::move(cursors);
    shared->remote_cursors_visibility = visible;
    board::publish_board_shared(shared);
    show(remote_cursor_overlay(), size);
    return draw(png);
  }
  // Counts pixels within 12 of the colour. The right and bottom limits are exclusive.
  static int count(const ui::Pixels& p, Rgba colour, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += testing::near(p.at(std::uint32_t(x), std::uint32_t(y)), colour, 12);
    return n;
  }
};

// The same two colours in two forms, packed for the cursor records and as pixels for comparison;
// change them together.
constexpr std::uint32_t kRed = 0xE03131, kBlue = 0x1971C2;
const Rgba red{0xE0, 0x31, 0x31, 255}, blue{0x19, 0x71, 0xC2, 255};

TEST_F(RemoteCursors, ANamedCursorGetsATagAndAnUnnamedOneOnlyItsArrow) {
  const ui::Pixels p = shown({{"Анна", 20, 20, kRed}, {"", 150, 20, kBlue}}, std::nullopt, "remote_cursors");
  // Arrows: inside the filled triangle near the tip.
  EXPECT_TRUE(testing::near(p.at(24, 25), red, 12));
  EXPECT_TRUE(testing::near(p.at(154, 25), blue, 12));
  // The tag right of and below the named arrow: red with white letters.
  EXPECT_GT(count(p, red, 31, 36, 80, 54), 200);
  EXPECT_GT(count(p, Rgba{255, 255, 255, 255}, 42, 38, 70, 52), 5);
  // No tag for the unnamed one.
  EXPECT_EQ(count(p, blue, 161, 36, 220, 54), 0);
}

TEST_F(RemoteCursors, VisibilityAndSizeDecideWhetherAnythingIsDrawn) {
  const std::vector<board::RemoteCursorItem> one{{"A", 20, 20, kRed}};
  struct Case {
    const char* what;
    std::optional<bool> visible;
    ui::Size size;
    bool drawn;
  };
  const std::vector<Case> cases{
      {"unset", std::nullopt, {120, 80}, true},
      {"on", true, {120, 80}, true},
      {"off", false, {120, 80}, false},
  };
  for (const auto& c : cases) {
    const ui::Pixels p = shown(one, c.visible, std::string("remote_cursors_") + c.what, c.size);
    EXPECT_EQ(testing::near(p.at(24, 25), red, 12), c.drawn) << c.what;
  }
  // A one-letter name: a tag 22 wider than the letter with round ends.
  ui::Frame frame({100, 100}, 1.0f);
  frame.set_fonts(&testing::shared_fonts());
  draw_remote_cursors(frame, one);
  // The tag must stay the third recorded item: `at` throws if there are fewer, and `get_if` gives
  // null for another kind.
  const auto* tag = std::get_if<ui::Frame::Rectangle>(&frame.items().at(2));
  ASSERT_NE(tag, nullptr);
  const float tw = frame.measure_text("A", 12, 1.3f).width;
  EXPECT_FLOAT_EQ(tag->bounds.width, tw + 22);
  EXPECT_EQ(tag->radius, ui::Radius(9));
  // The tag starts 11 right of and 16 below the tip: 20 + 11 = 31 and 20 + 16 = 36.
  EXPECT_EQ(tag->bounds.x, 31);
  EXPECT_EQ(tag->bounds.y, 36);
  // Without a board: nothing.
  board::publish_board_shared(nullptr);
  show(remote_cursor_overlay(), {100, 40});
  EXPECT_FALSE(testing::near(draw("remote_cursors_no_board").at(24, 25), red, 12));
}

TEST_F(RemoteCursors, TheLaterCursorIsDrawnOnTop) {
  // Both tips are at the same point, so the sampled pixel can only show the arrow painted last.
  const ui::Pixels p = shown({{"", 20, 20, kRed}, {"", 20, 20, kBlue}}, true, "remote_cursors_stacked");
  EXPECT_TRUE(testing::near(p.at(24, 25), blue, 12));
}

}  // namespace
}  // namespace tarvel::desktop::view
