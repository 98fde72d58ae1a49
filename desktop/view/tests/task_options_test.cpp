// The task-card popups and their status and tag rows: the JSON form of an option, which row
// is marked, the editor and the add form, and the palette's case-blind match.
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "tarvel/desktop/view/selection_popups.hpp"
#include "tarvel/desktop/view/task_options.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "view_fixture.hpp"

namespace tarvel::desktop::view {
namespace {

using nlohmann::json;
using Rgba = ui::Pixels::Rgba;

// The card's own choices travel in the ui JSON, while the options to choose from sit in the
// state's status and tag lists. The default empty object gives a card without status, tags or
// assignee.
AppState task_card(json ui = json::object()) {
  AppState s;
  s.selection = std::vector<SelectedElement>{SelectedElement{5, "task-card", {}, std::move(ui), false}};
  s.task_statuses = {{"s1", "В работе", "#3B82F6"}, {"s2", "Готово", "#22C55E"}};
  s.task_tags = {{"t1", "Срочно", "#EF4444"}, {"t2", "Дизайн", "#A855F7"}};
  return s;
}

// The helpers work on the last popup shown: show_popup lays it out, then sized finds its parts by
// their dimensions and accent_pixels inspects the drawn picture.
class TaskOptions : public testing::ViewTest {
 protected:
  // When there is no popup for the id, nothing is laid out and boxes() would still describe the
  // previous one. Callers therefore assert the result before they measure or press.
  bool show_popup(const AppState& s, std::string_view id) {
    auto popup = selection_popup(s, id, {});
    if (!popup) return false;
    show(ui::container(std::move(*popup)).padding(10), {300, 520});
    return true;
  }
  // Positions are floats, so sizes match within half a pixel, and unique_boxes keeps nested boxes
  // of equal bounds from being counted twice.
  std::vector<ui::Rect> sized(float w, float h) {
    std::vector<ui::Rect> out;
    for (const ui::Rect& b : testing::unique_boxes(boxes()))
      if (std::abs(b.width - w) < 0.5f && std::abs(b.height - h) < 0.5f) out.push_back(b);
    return out;
  }
  static int accent_pixels(const ui::Pixels& p, const ui::Rect& r) {
    int n = 0;
    for (std::uint32_t y = std::uint32_t(r.y); y < std::uint32_t(r.y + r.height); ++y)
      for (std::uint32_t x = std::uint32_t(r.x); x < std::uint32_t(r.x + r.width); ++x) {
        // The blue must exceed the red by more than 50. An accent of (31, 79, 214) passes since
        // 214 > 81, while the row tint (238, 241, 255) fails since 255 is below 288, so a tinted
        // row does not count as a check mark.
        const Rgba c = p.at(x, y);
        n += c.b > 120 && c.b > c.r + 50;  // the accent, also where anti-aliased
      }
    return n;
  }
};

TEST_F(TaskOptions, OptionsReadFromJsonAndWriteAllThreeKeys) {
  // A colour that is not a string falls back to the default grey, whereas a wrong or missing id or
  // label rejects the whole option.
  EXPECT_EQ(parse_task_option(json{{"id", "a"}, {"label", "A"}, {"color", 7}}), (TaskOption{"a", "A", "#64748B"}));
  EXPECT_EQ(parse_task_option(json{{"id", "a"}, {"label", "A"}, {"color", "#123456"}}), (TaskOption{"a", "A", "#123456"}));
  EXPECT_EQ(parse_task_option(json{{"id", 1}, {"label", "A"}}), std::nullopt);
  EXPECT_EQ(parse_task_option(json{{"id", "a"}}), std::nullopt);
  EXPECT_EQ(parse_task_option(json("a")), std::nullopt);
  // Entry 0 lacks a label and entry 2 is a number, so the reader has to step over a bad entry
  // before each good one.
  const json list = json::array({json{{"id", "a"}}, json{{"id", "b"}, {"label", "B"}}, 5, json{{"id", "c"}, {"label", "C"}}});
  std::size_t i = 0;
  // The index i carries the position from call to call. Once the list is exhausted the result is
  // empty and i equals the list size, 4.
  EXPECT_EQ(next_task_option(list, i)->id, "b");
  EXPECT_EQ(next_task_option(list, i)->id, "c");
  EXPECT_EQ(next_task_option(list, i), std::nullopt);
  EXPECT_EQ(i, list.size());
  EXPECT_EQ(task_option_to_json({"x", "Икс", "#EF4444"}), (json{{"id", "x"}, {"label", "Икс"}, {"color", "#EF4444"}}));
  // The kind is part of the key, so a status and a tag with the same id stay distinct. The editor
  // test below names its open option in this form.
  EXPECT_EQ(task_option_key("tag", "t1"), "tag:t1");
}

TEST_F(TaskOptions, AStatusRowIsTintedButATagRowAlsoShowsTheCheck) {
  // The card stores its status as a bare id but its tags as option objects, and a tag object
  // without a colour is enough to mark its row.
  AppState s = task_card({{"status", "s1"}, {"tags", json::array({json{{"id", "t1"}, {"label", "Срочно"}}})}});
  // Status rows: the card's one tinted, no check mark on either.
  ASSERT_TRUE(show_popup(s, "tc-status"));
  ui::Pixels p = draw("popup_tc_status");
  // Takes the first box that spans y and is wide and low enough to be a row, which passes over the
  // popup's tall frame and the small dots. With no match the rectangle is empty, hence the width
  // check on the first row.
  auto row = [&](float y) {
    for (const ui::Rect& b : testing::unique_boxes(boxes()))
      if (b.y <= y && y < b.y + b.height && b.width > 150 && b.height < 40) return b;
    return ui::Rect{};
  };
  // The popup starts after 10 of padding, so y 22 falls 12 below its top, inside the first row.
  const ui::Rect first = row(22);
  ASSERT_GT(first.width, 0);
  EXPECT_TRUE(testing::near(p.at(std::uint32_t(first.x + 4), std::uint32_t(first.y + 4)), Rgba{0xEE, 0xF1, 0xFF, 255}, 3))
      << int(p.at(std::uint32_t(first.x + 4), std::uint32_t(first.y + 4)).b);
  // The dot must stay outside: its colour #3B82F6 would itself pass as accent, since 246 > 59 +
  // 50. The purple dot of the second tag would pass as well, so the tag rows are measured from x
  // 120 too.
  const ui::Rect right_end{120, first.y, 100, first.height};  // past the dot and the label, before "•••"
  EXPECT_EQ(accent_pixels(p, right_end), 0) << "no check on a status row";
  // Tag rows: the card's tag carries the check.
  ASSERT_TRUE(show_popup(s, "tc-tags"));
  // The picture is replaced along with the layout; row() reads the current boxes, so from here it
  // answers for the tags popup.
  p = draw("popup_tc_tags");
  const ui::Rect tag = row(22);
  EXPECT_GT(accent_pixels(p, ui::Rect{120, tag.y, 100, tag.height}), 3) << "the check";
  const ui::Rect other = row(tag.y + tag.height + 6);
  EXPECT_EQ(accent_pixels(p, ui::Rect{120, other.y, 100, other.height}), 0);
  // The rows send their messages.
  auto sent = click({tag.x + 30, tag.y + tag.height / 2});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].get<Message::ToggleTaskCardTag>().tag_id, "t1");
}

TEST_F(TaskOptions, BeforeTheStatusesLoadThePopupSaysLoadingAndTheEditorNeedsAProject) {
  AppState s = task_card();
  s.task_statuses.clear();
  ASSERT_TRUE(show_popup(s, "tc-status"));
  draw("popup_tc_status_loading");
  // The count is taken now because the next show_popup replaces the layout it is compared with.
  const auto without_project = testing::unique_boxes(boxes()).size();
  s.task_options_project_id = "p1";
  ASSERT_TRUE(show_popup(s, "tc-status"));
  draw("popup_tc_status_loading_project");
  EXPECT_GT(testing::unique_boxes(boxes()).size(), without_project) << "the add button";
  // "Без статуса" is the card's (it has none) and clears it.
  const auto sent = click({60, 42});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind(), Message::Kind::ClearTaskCardStatus);
}

TEST_F(TaskOptions, TheEditorUnfoldsUnderItsOptionAndTheAddFormOnlyForItsKind) {
  AppState s = task_card();
  s.task_options_project_id = "p1";
  // This is a reference to s, so what is written through it shows up in the next show_popup(s).
  AppState& inputs = s;
  ASSERT_TRUE(show_popup(s, "tc-tags"));
  // Boxes of 20 × 20 stand for palette swatches in this test; none appear until an editor or add
  // form is open.
  EXPECT_TRUE(sized(20, 20).empty());
  inputs.task_option_editing = "tag:t2";
  inputs.task_option_name_input = "Дизайн";
  ASSERT_TRUE(show_popup(s, "tc-tags"));
  draw("popup_tc_tags_editor");
  const auto swatches = sized(20, 20);
  ASSERT_EQ(swatches.size(), 15u);
  // The editor is below the second row, the palette sends the option's new colour.
  EXPECT_GT(swatches.front().y, 60);
  // Index 3 is the palette's #3B82F6, which differs from the tag's present #A855F7, so the message
  // must carry the pressed colour and not the current one.
  auto sent = click({swatches[3].x + 10, swatches[3].y + 10});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].get<Message::SetTaskOptionColor>().color, "#3B82F6");
  // A status add form leaves the tags popup's add button alone.
  inputs.task_option_editing.reset();
  // The form is open for the other kind and the editor has just been closed, so a swatch seen here
  // could only come from mixing up the kinds.
  inputs.task_option_add_kind = "status";
  ASSERT_TRUE(show_popup(s, "tc-tags"));
  EXPECT_TRUE(sized(20, 20).empty());
  inputs.task_option_add_kind = "tag";
  inputs.new_task_option_name = "Новый";
  ASSERT_TRUE(show_popup(s, "tc-tags"));
  draw("popup_tc_tags_add_form");
  EXPECT_EQ(sized(20, 20).size(), 15u);
}

TEST_F(TaskOptions, ALowerCaseColourMarksItsPaletteSwatch) {
  auto border_of = [&](const std::string& current) {
    // The callback is there because the grid needs a message for its swatches; this test never
    // presses one.
    show(ui::container(task_option_swatch_grid(current, [](std::string c) { return Message(Message::SetTaskOptionColor{c}); }))
             .padding(10),
         {140, 90});
    const ui::Pixels p = draw("task_palette_" + current.substr(1));
    const auto swatches = sized(20, 20);
    EXPECT_EQ(swatches.size(), 15u);
    return p.at(std::uint32_t(swatches[3].x + 10), std::uint32_t(swatches[3].y));  // #3B82F6's top edge
  };
  const Rgba marked = border_of("#3b82f6");
  EXPECT_TRUE(testing::near(marked, Rgba{0x1A, 0x1C, 0x20, 255}, 30));
  // Both spellings must give the identical pixel, while the comparison before allows for blending
  // at the edge.
  EXPECT_EQ(marked, border_of("#3B82F6"));
  // With a different current colour the same edge is not dark, which proves the border marks the
  // selection and is not part of the swatch's usual look.
  EXPECT_FALSE(testing::near(border_of("#123456"), Rgba{0x1A, 0x1C, 0x20, 255}, 30));
}

TEST_F(TaskOptions, TheAssigneePopupShowsInitialsUntilThePictureIsDecoded) {
  AppState s = task_card({{"assignee", "u2"}});
  // The first member has a picture path but no decoded image, the second has no picture, so
  // neither circle can show a photo.
  s.assignee_candidates = {{"u1", "анна смирнова", "#EF4444", "avatars/u1.png"}, {"u2", "bob lee", "#3B82F6", std::nullopt}};
  ASSERT_TRUE(show_popup(s, "tc-assignee"));
  const ui::Pixels p = draw("popup_tc_assignee");
  const auto avatars = sized(20, 20);
  ASSERT_GE(avatars.size(), 2u);
  // The first member's circle is its colour (no picture decoded yet).
  const Rgba red = p.at(std::uint32_t(avatars[0].x + 10), std::uint32_t(avatars[0].y + 3));
  EXPECT_TRUE(red.r > 200 && red.g < 120) << int(red.r) << "," << int(red.g);
  // The press lands right of the circle, so the row answers beyond its avatar. This member is
  // already the assignee, and the message is sent all the same.
  const auto sent = click({avatars[1].x + 40, avatars[1].y + 10});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].get<Message::SetTaskCardAssignee>().user_id, "u2");
}

}  // namespace
}  // namespace tarvel::desktop::view
