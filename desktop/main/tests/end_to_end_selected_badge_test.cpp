// The program end to end: a note's reaction badge while the note is selected.
#include "end_to_end.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

// Pixels inside a box of the window that satisfy `pred`.
template <class Pred>
int badge_box_pixels(const ui::Pixels& p, ui::Point a, ui::Point b, Pred pred) {
  int n = 0;
  for (auto y = std::uint32_t(std::max(a.y, 0.0f)); y < std::uint32_t(b.y) && y < p.height; ++y)
    for (auto x = std::uint32_t(std::max(a.x, 0.0f)); x < std::uint32_t(b.x) && x < p.width; ++x) n += pred(p.at(x, y));
  return n;
}
// The thumbs-up's amber, and the count's neutral grey.
bool badge_emoji_amber(ui::Pixels::Rgba c) { return c.r > 200 && c.g > 120 && c.g < 200 && c.b < 90; }
bool badge_count_grey(ui::Pixels::Rgba c) { return c.r < 0x90 && c.g < 0x90 && c.b < 0x90 && std::abs(c.r - c.b) < 24; }

// A note with one reaction: its badge below the note's lower left corner shows the emoji and
// the count, selected or not, at 100 % and at 50 %. Selected, the badge rises into the overlay
// layer, where its level can change in the frame its children are laid out again for the new
// zoom: the pill takes its new level too and stays under them.
TEST_F(EndToEnd, AReactionBadgeKeepsItsEmojiAndCountWhileItsNoteIsSelected) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  service_.command(
      {{"cmd", "seed_entities"},
       {"board", "plan"},
       {"entities",
        {{{"entity", 4294967330},
          {"components",
           {{{"type", "sticker"}, {"x", 300}, {"y", 300}, {"width", 160}, {"height", 180}, {"color", "#FFF7AE"},
             {"text", ""},
             {"reactions", {{{"emoji", "Thumbs up"}, {"userId", "u-boris"}, {"displayName", "boris"}}}}}}}}}}});
  UserWindow anna = signed_in_on_plan(x, "anna_badge");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("badge_board")) << anna.output();
  constexpr ui::Point kZoomOut{887, 733};
  for (const float zoom : {1.0f, 0.5f}) {
    SCOPED_TRACE(zoom);
    const auto at = [&](float wx, float wy) { return ui::Point{512 + (wx - kViewX) * zoom, 403.5f + (wy - kViewY) * zoom}; };
    const std::string name = zoom == 1.0f ? "badge_100" : "badge_50";
    if (zoom != 1.0f) {
      // Deselected, then two steps out about the view's centre: 75 %, 50 %.
      anna.click(at(700, 600));
      anna.click(kZoomOut);
      anna.input().click(kZoomOut, ui::MouseButton::Left, kApart);
      anna.drawn();
    }
    // The badge stands under the note's lower edge, from its left side; the emoji and the
    // count fill it.
    const ui::Point a = at(300 - 80, 300 + 90 - 14), b = at(300, 300 + 90 + 44);
    const auto badge_whole = [&](const ui::Pixels& p) {
      return badge_box_pixels(p, a, b, badge_emoji_amber) > (zoom == 1.0f ? 60 : 15) && badge_box_pixels(p, a, b, badge_count_grey) > (zoom == 1.0f ? 8 : 2);
    };
    // The zoom animates: the note spans its 160 units at this zoom before the badge is judged.
    const auto at_zoom = [&](const ui::Pixels& p) {
      const int row = badge_box_pixels(p, ui::Point{0, at(300, 260).y}, ui::Point{float(p.width), at(300, 260).y + 1},
                                       [](ui::Pixels::Rgba c) { return c.r > 245 && c.g > 238 && c.b > 160 && c.b < 190; });
      return std::abs(float(row) - 160 * zoom) <= 4;
    };
    ASSERT_TRUE(anna.wait_for(name + "_unselected", [&](const ui::Pixels& p) { return at_zoom(p) && badge_whole(p); }, 30s))
        << anna.output();
    anna.click(at(300, 280));
    ui::Pixels selected;
    // The selection's toolbar shows; in that frame the badge is whole.
    ASSERT_TRUE(anna.wait_for(
        name + "_selected",
        [&](const ui::Pixels& p) { return toolbar_buttons(p, 100, std::uint32_t(at(300, 300 - 90).y) - 2).size() >= 3; },
        30s, &selected))
        << anna.output();
    EXPECT_TRUE(badge_whole(selected)) << "amber " << badge_box_pixels(selected, a, b, badge_emoji_amber) << ", grey "
                                     << badge_box_pixels(selected, a, b, badge_count_grey);
    // Frames later, and after the pointer moved away, it stays whole.
    anna.input().move(at(600, 500));
    anna.drawn();
    anna.drawn();
    ui::Pixels later;
    EXPECT_TRUE(anna.wait_for(name + "_selected_later", [&](const ui::Pixels& p) { return badge_whole(p); }, 0ms, &later));
  }
  close_windows({&anna});
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
