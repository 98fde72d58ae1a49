// The program end to end: text boxes.
#include "end_to_end.hpp"

namespace tarvel::desktop::end_to_end {
namespace {

// Step 2, the text: a text box made with the text tool and typed into with real keys holds the
// text in the stand-in's document (keys in a native text edit are text writes, never a
// whole-value replacement, which the document refuses for a structural text).
TEST_F(EndToEnd, TextTypedIntoATextBoxReachesTheDocument) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_text");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("text_board")) << anna.output();
  anna.click(kTextTool);
  anna.input().click(on_screen(100, 550));
  ASSERT_TRUE(eventually([&] { return entities_with(document("plan"), "text.content").size() == 1; }, 20s))
      << document("plan").dump() << anna.output();
  // Into the new box's text, then away from it.
  const ui::Point inside = on_screen(140, 562);
  const auto into_the_text = [&] {
    anna.input().click(inside, ui::MouseButton::Left, kApart);
    anna.input().click(inside);
    anna.drawn();
  };
  into_the_text();
  // On a loaded machine the box can still be on its way into editing (fonts loading): keys before
  // that are lost, so the first one is typed until the document shows it.
  std::string content;
  const auto typed_content = [&] {
    const auto texts = entities_with(document("plan"), "text.content");
    content = texts.empty() ? "" : texts[0].second["components"]["text.content"].value("content", "");
    return content;
  };
  bool first_try = true;
  ASSERT_TRUE(eventually(
      [&] {
        // The content is marked up ("<block …>h</block>"): the letter follows a tag's end.
        const auto shows_h = [&] { return typed_content().find(">h") != std::string::npos; };
        if (shows_h()) return true;
        // A double click the loaded program took as two clicks leaves the box unedited, and "h"
        // then picks the highlighter: Escape goes back to selecting (or leaves the edit) first.
        if (!std::exchange(first_try, false)) {
          anna.input().key("Escape");
          into_the_text();
        }
        type_text(anna.input(), "h");
        return eventually(shows_h, 3s);
      },
      40s))
      << content << "\n" << anna.output();
  type_text(anna.input(), "ello");
  anna.picture("typed");
  anna.input().click(on_screen(500, 500));
  EXPECT_TRUE(eventually([&] { return typed_content().find("hello") != std::string::npos; }, 20s))
      << content << "\n" << anna.output();
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// The content of each live "text.content" of the stand-in's document (marked-up text).
std::vector<std::string> text_contents(const json& document) {
  std::vector<std::string> out;
  for (const auto& [id, e] : entities_with(document, "text.content"))
    out.push_back(e["components"]["text.content"].value("content", ""));
  return out;
}

// A click with the text tool gives a box that is selected and edited at once: "Привет" typed
// straight away is drawn and reaches the document, and Escape ends the edit. A box left empty
// goes when its editing ends: the document keeps no empty box.
TEST_F(EndToEnd, TheTextToolsBoxTakesTheTypedTextAndAnEmptyOneGoesAgain) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_text_tool");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("text_tool_board")) << anna.output();

  anna.click(kTextTool);
  const ui::Point at = on_screen(150, 480);
  anna.input().click(at);
  ASSERT_TRUE(eventually([&] { return text_contents(document("plan")).size() == 1; }, 20s))
      << document("plan").dump() << anna.output();
  anna.picture("text_box_made");
  // No double click: the keys go into the new box. The first one is typed again only when
  // the document has not shown it for a while (a loaded machine can still be on its way).
  static constexpr const char* kPrivet[] = {"Cyrillic_pe", "Cyrillic_er", "Cyrillic_i",
                                            "Cyrillic_ve", "Cyrillic_ie", "Cyrillic_te"};
  const auto content_has = [&](std::string_view text) {
    const auto texts = text_contents(document("plan"));
    return texts.size() == 1 && texts[0].find(text) != std::string::npos;
  };
  ASSERT_TRUE(eventually(
      [&] {
        type_cyrillic(x, anna, std::span(kPrivet, 1), true);
        return eventually([&] { return content_has("П"); }, 5s);
      },
      30s))
      << document("plan").dump() << anna.output();
  type_cyrillic(x, anna, std::span(kPrivet + 1, 5), false);
  EXPECT_TRUE(eventually([&] { return content_has("Привет"); }, 20s)) << document("plan").dump() << anna.output();
  anna.input().key("Escape");
  // The text is drawn in the box, dark on the white board.
  ui::Pixels typed;
  EXPECT_TRUE(anna.wait_for(
      "privet_typed",
      [&](const ui::Pixels& p) {
        return dark_pixels(p, std::uint32_t(at.x), std::uint32_t(at.y), std::uint32_t(at.x + 120),
                           std::uint32_t(at.y + 32)) > 60;
      },
      20s, &typed))
      << anna.output();
  anna.drawn();
  typed = anna.shot();
  (void)ui::write_png(typed, output_png("anna_text_tool_privet_escaped"));

  // A second box, left without text: Escape removes it, from the screen and from the document.
  anna.click(kTextTool);
  const ui::Point empty_at = on_screen(450, 480);
  anna.input().click(empty_at);
  ASSERT_TRUE(eventually([&] { return text_contents(document("plan")).size() == 2; }, 20s))
      << document("plan").dump() << anna.output();
  ui::Pixels editing;
  ASSERT_TRUE(anna.wait_for(
      "empty_box_editing",
      [&](const ui::Pixels& p) {
        // Its selection frame and caret show where the board was blank.
        return changed_pixels(p, typed, std::uint32_t(empty_at.x) - 20, std::uint32_t(empty_at.y) - 20,
                              std::uint32_t(empty_at.x) + 220, std::uint32_t(empty_at.y) + 50) > 100;
      },
      20s, &editing));
  anna.input().key("Escape");
  EXPECT_TRUE(eventually([&] { return text_contents(document("plan")).size() == 1; }, 20s))
      << document("plan").dump() << anna.output();
  EXPECT_TRUE(content_has("Привет"));
  ui::Pixels gone;
  EXPECT_TRUE(anna.wait_for(
      "empty_box_gone",
      [&](const ui::Pixels& p) {
        return changed_pixels(p, typed, std::uint32_t(empty_at.x) - 20, std::uint32_t(empty_at.y) - 20,
                              std::uint32_t(empty_at.x) + 220, std::uint32_t(empty_at.y) + 50) == 0;
      },
      20s, &gone))
      << "the board where the empty box was looks as before it";
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

// Escape closes the selection toolbar's open popup first and keeps the selection; the next
// Escape is the board's.
TEST_F(EndToEnd, EscapeClosesTheOpenToolbarPopupFirst) {
  auto& x = ui::testing::xvfb();
  ASSERT_NE(x.display(), nullptr);
  UserWindow anna = signed_in_on_plan(x, "anna_escape");
  ASSERT_TRUE(anna.find_window()) << anna.output();
  ASSERT_TRUE(anna.wait_for_board("escape_board")) << anna.output();
  const ui::Point ellipse = on_screen(600, 200);
  anna.input().click(ellipse);
  const auto fill_button = toolbar_fill_button(anna, ellipse, "escape_toolbar");
  ASSERT_TRUE(fill_button) << anna.output();
  anna.input().click(*fill_button);
  ASSERT_TRUE(anna.wait_for("escape_fill_popup", [&](const ui::Pixels& p) { return middle_of(p, kPinkSwatch, 80).has_value(); },
                            20s))
      << anna.output();
  anna.input().key("Escape");
  EXPECT_TRUE(anna.wait_for("escape_popup_closed",
                            [&](const ui::Pixels& p) { return !middle_of(p, kPinkSwatch, 80).has_value(); }, 30s))
      << "the first Escape closes the popup";
  // The selection stays: its toolbar is still there.
  EXPECT_GE(toolbar_buttons(anna.shot(), 100, std::uint32_t(ellipse.y - 52)).size(), 3u);
  anna.input().key("Escape");
  anna.drawn();
  anna.picture("escape_second");
  EXPECT_FALSE(middle_of(anna.shot(), kPinkSwatch, 80).has_value()) << "nothing opens again";
  // The fill is as seeded: Escape changed no colour.
  for (const auto& [id, e] : entities_with(document("plan"), "shape")) {
    if (id == "4294967297") {
      EXPECT_EQ(e["components"]["shape"]["fields"].value("fill", ""), "#4FC3F7");
    }
  }
  anna.close();
  EXPECT_EQ(anna.wait_exit(30s), 0) << anna.output();
}

}  // namespace
}  // namespace tarvel::desktop::end_to_end
