// The video control bar and the reaction popup drawn headless: the time texts, the bar's
// size for a video's height, and where the popup is kept inside the viewport.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/view/media_controls.hpp"
#include "view_fixture.hpp"

namespace tarvel::desktop::view {
namespace {

class MediaControls : public testing::ViewTest {
 protected:
  // The published board state outlives a single test. Clearing it keeps the viewport of one test
  // from reaching the next, which may expect the popup to be absent without it.
  void TearDown() override { board::publish_board_shared(nullptr); }
};

// Fractions of a second are cut off, so 75.9 reads 1:15, and minutes run on past 59 as there is no
// hour field. Negative and not-a-number input give 0:00. Infinity is capped at the largest signed
// 64-bit number of seconds, 9223372036854775807, which is 153722867280912930 minutes and 7
// seconds.
TEST_F(MediaControls, MediaTimesTruncateAndNeverGoNegative) {
  struct Case {
    float seconds;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{75.9f, "1:15"}, {5, "0:05"}, {-3, "0:00"}, {std::nanf(""), "0:00"}, {0, "0:00"},
                                         {3600, "60:00"}, {std::numeric_limits<float>::infinity(), "153722867280912930:07"}})
    EXPECT_EQ(format_media_time(c.seconds), c.text) << c.seconds;
}

TEST_F(MediaControls, TheBarSitsOverTheVideosBottomEdgeAtItsHeightsShare) {
  // The height is 11 % of the video's, held between 18 and 40: a video of 100 would give 11 and
  // gets 18, one of 500 would give 55 and gets 40, and one of 300 gets its plain 33.
  EXPECT_EQ(video_bar_height(100), 18);
  EXPECT_EQ(video_bar_height(500), 40);
  EXPECT_FLOAT_EQ(video_bar_height(300), 33);
  AppState state;
  EXPECT_TRUE(video_layers(state).empty()) << "no video plays";
  show(video_bar_layer(state, {100, 80, 400, 300}), {700, 500});
  const ui::Pixels p = draw("video_bar");
  // The scrim: black at alpha 0.55 over white, blended in linear light, is about 179.
  const auto scrim = p.at(300, 80 + 300 - 3);
  EXPECT_NEAR(int(scrim.r), 179, 6);
  EXPECT_EQ(scrim.r, scrim.b);
  EXPECT_TRUE(testing::near(p.at(300, 80 + 300 - 17), {255, 255, 255, 255}, 1) == false) << "inside the 33-high bar";
  EXPECT_TRUE(testing::near(p.at(300, 80 + 300 - 40), {255, 255, 255, 255}, 1)) << "nothing above the bar";
  bool paused = false;
  // The video's left edge is at x = 100, its bottom at y = 380, and half of the bar's 33 is 16.5.
  // The point is 17 in from the left; the mute press below mirrors it from the right edge at 500.
  for (const Message& m : click({100 + 9 + 8, 80 + 300 - 16.5f})) paused |= m.is<Message::ToggleVideoPause>();
  EXPECT_TRUE(paused);
  bool muted = false;
  for (const Message& m : click({500 - 9 - 8, 80 + 300 - 16.5f})) muted |= m.is<Message::ToggleVideoMute>();
  EXPECT_TRUE(muted);
}

TEST_F(MediaControls, TheReactionPopupStaysEightInside) {
  // The popup starts 20 left of and 26 above the anchor, then is kept 8 inside. With its size of
  // 306 × 52, the anchor (990, 590) in 1000 × 600 gives 1000 - 306 - 8 = 686 and 600 - 52 - 8 =
  // 540. A viewport of 300 is too narrow for it, and the left margin of 8 wins.
  EXPECT_EQ(reaction_popup_position(290, 100, 300, 400), (ui::Point{8, 74}));
  EXPECT_EQ(reaction_popup_position(500, 300, 1000, 600), (ui::Point{480, 274}));
  EXPECT_EQ(reaction_popup_position(990, 590, 1000, 600), (ui::Point{686, 540}));
  EXPECT_EQ(reaction_popup_position(0, 0, 0, 0), (ui::Point{8, 8}));

  AppState s;
  EXPECT_FALSE(reaction_popup_layer(s).has_value());
  s.reaction_picker = ReactionPickerAnchor{7, 10, 20};
  EXPECT_FALSE(reaction_popup_layer(s).has_value()) << "no camera";
  // The popup needs the camera to turn the anchor's board point into a screen point. With the
  // default pan, the board's origin is at the viewport's centre: 800 / 2 + 10 × 2 = 420 and 500 /
  // 2 + 20 × 2 = 290.
  auto shared = std::make_shared<board::BoardSharedState>();
  shared->geometry_set = true;
  shared->viewport_size = {800, 500};
  shared->zoom = 2;
  board::publish_board_shared(shared);
  auto layer = reaction_popup_layer(s);
  ASSERT_TRUE(layer.has_value());
  show(std::move(*layer), {800, 500});
  draw("reaction_popup");
  // The board point (10, 20) at zoom 2 is on screen at (420, 290): the popup starts at (400, 264).
  std::vector<std::string> names;
  // Presses run along the popup's middle, 26 down from its top, in steps of 4. Repeats in a row
  // are dropped, which leaves one name per reaction from left to right.
  for (float x = 400; x < 720; x += 4)
    for (const Message& m : click({x, 264 + 26}))
      if (m.is<Message::PickReactionEmoji>()) {
        const std::string n(m.get<Message::PickReactionEmoji>().emoji);
        if (names.empty() || names.back() != n) names.push_back(n);
      }
  EXPECT_EQ(names, (std::vector<std::string>{"Thumbs up", "Thumbs down", "Heart", "Broken heart", "Fire", "Party popper", "Rocket"}));
}

}  // namespace
}  // namespace tarvel::desktop::view
