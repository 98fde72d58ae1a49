// The program end to end on a slow machine: every drawn frame held a quarter of a second, so a
// frame that shows the state of the frame before it stays on screen long enough to be seen.
#include "end_to_end.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

json slow_note_fields(const json& document, const char* id) {
  for (const auto& e : entities_with(document, "sticker"))
    if (e.first == id) return fields_of(e, "sticker");
  return json::object();
}

std::string upper_colour(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  return s;
}

// The toolbar's buttons in the rows of a toolbar over an element whose top is at row `top`.
std::vector<ui::Point> toolbar_over(const ui::Pixels& p, float top) {
  return toolbar_buttons(p, std::uint32_t(top - 70), std::uint32_t(top - 2));
}

// Two notes; the first selected shows its toolbar. A click on the second: the first frame that
// draws the second's selection has its toolbar over the second (not the first's, a frame
// late), and a click on that toolbar's fill button, made as soon as that frame shows, opens
// the fill popup whose colour reaches the document. A double click on the first and keys
// typed right after the frame that took it reach its text whole.
TEST_F(EndToEnd, OnASlowMachineEachFrameShowsTheToolbarOfItsOwnSelectionAndTakesTyping) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  const auto note = [](std::uint64_t id, float wx, float wy) {
    return json{{"entity", id},
                {"components",
                 {{{"type", "sticker"}, {"x", wx}, {"y", wy}, {"width", 160}, {"height", 180}, {"color", "#FFF7AE"},
                   {"text", ""}}}}};
  };
  service_.command({{"cmd", "seed_entities"}, {"board", "plan"}, {"entities", {note(4294967340, 100, 250), note(4294967341, 650, 450)}}});
  UserWindow anna = signed_in_on_plan(x, "anna_slow", "anna", {{"TARVEL_FRAME_DELAY_MS", "250"}});
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("slow_board")) << anna.output();
  // The notes stand at different heights: so do their toolbars, which span the window.
  const ui::Point a = on_screen(100, 250), b = on_screen(650, 450);
  const float a_top = a.y - 90, b_top = b.y - 90;

  anna.click(a);
  const auto over_a = [&](const ui::Pixels& p) {
    const auto buttons = toolbar_over(p, a_top);
    return buttons.size() >= 10 && loading_mark_pixels(p, std::uint32_t(buttons.front().y)) < 5;
  };
  ASSERT_TRUE(anna.wait_for("slow_toolbar_a", over_a, 30s)) << anna.output();
  ASSERT_TRUE(anna.fonts_loaded()) << anna.output();
  ASSERT_TRUE(anna.wait_for("slow_toolbar_a", over_a, 30s)) << anna.output();

  // Over the second note, so its hover outline is drawn before the click.
  anna.input().move(b);
  anna.drawn();
  anna.drawn();
  const ui::Pixels before = anna.shot();
  anna.input().click(b);
  // The second note's selection handle at its upper right corner, which a hover does not draw.
  const ui::Point corner{b.x + 85, b_top - 5};
  const auto b_selected = [&](const ui::Pixels& p) {
    return changed_pixels(before, p, std::uint32_t(corner.x - 6), std::uint32_t(corner.y - 6), std::uint32_t(corner.x + 7),
                          std::uint32_t(corner.y + 7)) > 30;
  };
  ui::Pixels first;
  ASSERT_TRUE(anna.wait_for("slow_first_frame_b", b_selected, 30s, &first)) << anna.output();
  const auto buttons = toolbar_over(first, b_top);
  EXPECT_LT(toolbar_over(first, a_top).size(), 3u) << "the toolbar of the last selection";
  ASSERT_GE(buttons.size(), 10u) << "no toolbar over the new selection in its first frame";
  const ui::Point fill = *std::ranges::max_element(buttons, {}, [&](const ui::Point& p) {
    return dark_pixels(first, std::uint32_t(p.x) - 7, std::uint32_t(p.y) - 7, std::uint32_t(p.x) + 8, std::uint32_t(p.y) + 8);
  });
  anna.input().click(fill);
  constexpr Rgb kCoral{0xFF, 0x87, 0x87};  // the fill popup's "#ff8787"
  std::optional<ui::Point> swatch;
  ASSERT_TRUE(anna.wait_for(
      "slow_fill_popup",
      [&](const ui::Pixels& p) {
        for (std::uint32_t y = 0; y < p.height && !swatch; ++y)
          for (std::uint32_t xx = 0; xx < p.width && !swatch; ++xx)
            if (const auto c = p.at(xx, y); c.r == kCoral.r && c.g == kCoral.g && c.b == kCoral.b)
              swatch = ui::Point{float(xx) + 6, float(y) + 6};
        return swatch.has_value();
      },
      30s))
      << "the click on the new toolbar's fill button opened no popup\n" << anna.output();
  anna.input().click(*swatch);
  ASSERT_TRUE(eventually([&] { return upper_colour(slow_note_fields(document("plan"), "4294967341").value("color", "")) == "#FF8787"; },
                         20s))
      << document("plan").dump() << anna.output();
  EXPECT_EQ(upper_colour(slow_note_fields(document("plan"), "4294967340").value("color", "")), "#FFF7AE");
  anna.input().key("Escape");
  anna.drawn();

  // Typing: a double click on the first note, then keys as soon as its frame is drawn.
  anna.input().click(a, ui::MouseButton::Left, kApart);
  anna.input().click(a);
  anna.drawn();
  type_text(anna.input(), "slow");
  anna.drawn();
  const auto blocks = [&] { return slow_note_fields(document("plan"), "4294967340").value("blocks", json()).dump(); };
  EXPECT_TRUE(anna.wait_for(
      "slow_typed",
      [&](const ui::Pixels& p) {
        const ui::Point lo = on_screen(40, 190), hi = on_screen(160, 310);
        return dark_pixels(p, std::uint32_t(lo.x), std::uint32_t(lo.y), std::uint32_t(hi.x), std::uint32_t(hi.y)) > 60;
      },
      30s));
  anna.input().click(on_screen(400, 600));
  EXPECT_TRUE(eventually([&] { return blocks().find("\"slow\"") != std::string::npos; }, 20s)) << blocks() << anna.output();
  close_windows({&anna});
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
