// The toolbar's popups built from selection records: which button each value marks, which
// rows and sliders a popup has, the labels of the font list, initials of members, and one
// picture of every popup.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tarvel/utils/json.hpp"

#include "tarvel/desktop/view/selection_popups.hpp"
#include "tarvel/desktop/view/toolbar_controls.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "view_fixture.hpp"

namespace tarvel::desktop::view {
namespace {

using nlohmann::json;
using Rgba = ui::Pixels::Rgba;

// The fill behind the button of the current value. Tests sample it 3 in from a button's corner,
// away from the icon in the middle.
const Rgba kSelectedFill{231, 240, 255, 255};

// Builds a state with `count` selected elements that share type and `ui`, numbered from 1,
// unlocked and without capabilities. The `emplace` makes the list present, since a state without a
// selection is a separate case.
AppState selecting(std::string type, json ui, std::size_t count = 1) {
  AppState s;
  s.selection.emplace();
  for (std::size_t i = 0; i < count; ++i) s.selection->push_back(SelectedElement{i + 1, type, {}, ui, false});
  return s;
}

// Tests turn a selection into a popup with `show_popup`, then find its controls by laid-out size
// and check them by pixels or by the messages a click sends. `sized` and `draw` refer to the popup
// shown last, so boxes wanted from an earlier one must be taken before the next is shown.
class SelectionPopups : public testing::ViewTest {
 protected:
  // False when the popup is not built.
  bool show_popup(const AppState& s, std::string_view id, ui::Size size = {340, 560}) {
    // The padding of 10 is part of every fixed click position in these tests. When no popup is
    // built, nothing is shown and the earlier content stays, so callers have to check the result
    // before measuring.
    auto popup = selection_popup(s, id, font_loading);
    if (!popup) return false;
    show(ui::container(std::move(*popup)).padding(10), size);
    return true;
  }
  // Finds controls by size, within half a pixel on each side. A change to a control's dimensions
  // makes this return nothing, which is why callers check the count before indexing.
  std::vector<ui::Rect> sized(float w, float h) {
    std::vector<ui::Rect> out;
    for (const ui::Rect& b : testing::unique_boxes(boxes()))
      if (std::abs(b.width - w) < 0.5f && std::abs(b.height - h) < 0.5f) out.push_back(b);
    return out;
  }
  // Counts distinct top edges. The comparison is exact, so buttons of one row must have the very
  // same y to count as one row.
  static int rows_of(const std::vector<ui::Rect>& rects) {
    std::map<float, int> rows;
    for (const ui::Rect& r : rects) ++rows[r.y];
    return int(rows.size());
  }
  // Read when a popup is built, so a test has to assign it before calling `show_popup`.
  FontLoading font_loading;
};

TEST_F(SelectionPopups, RotationAndLineHeightMarkOnlyNearValues) {
  // The input is in radians and the mark in degrees: 1.5708 is 90°. An angle of 0.005 is about
  // 0.3° and still marks 0, while 0.02 is about 1.1° and marks nothing.
  EXPECT_EQ(marked_rotation(1.5708f), 90);
  EXPECT_EQ(marked_rotation(-1.5708f), -90);
  EXPECT_EQ(marked_rotation(0.005f), 0);
  EXPECT_EQ(marked_rotation(0.02f), std::nullopt);
  // 1.52 is 0.02 from 1.5 and marks it, and 2.04 is 0.04 from 2.0 and marks it too, but 1.56 is
  // 0.06 away and marks none.
  EXPECT_EQ(marked_line_height(1.52f), "1.5");
  EXPECT_EQ(marked_line_height(1.56f), std::nullopt);
  EXPECT_EQ(marked_line_height(1.2f), "1.2");
  EXPECT_EQ(marked_line_height(2.04f), "2.0");
  // On screen: the third rotation button (90) has the selected fill, none for 0.02.
  ASSERT_TRUE(show_popup(selecting("text", {{"text", {{"textRotation", 1.5708}}}}), "text-rotation"));
  auto buttons = sized(32, 32);
  ASSERT_EQ(buttons.size(), 3u);
  ui::Pixels p = draw("popup_text_rotation_90");
  EXPECT_TRUE(testing::near(p.at(std::uint32_t(buttons[2].x + 3), std::uint32_t(buttons[2].y + 3)), kSelectedFill));
  EXPECT_FALSE(testing::near(p.at(std::uint32_t(buttons[0].x + 3), std::uint32_t(buttons[0].y + 3)), kSelectedFill));
  // This popup replaces the first one, so the loop below looks its buttons up again instead of
  // reusing `buttons`.
  ASSERT_TRUE(show_popup(selecting("text", {{"text", {{"textRotation", 0.02}}}}), "text-rotation"));
  p = draw("popup_text_rotation_none");
  for (const ui::Rect& b : sized(32, 32))
    EXPECT_FALSE(testing::near(p.at(std::uint32_t(b.x + 3), std::uint32_t(b.y + 3)), kSelectedFill));
}

TEST_F(SelectionPopups, FontListLabelsCarryTheMarkAndTheLoadingSuffix) {
  EXPECT_EQ(font_entry_label("noto-sans", "noto-sans", true), "● Noto Sans  · загрузка…");
  EXPECT_EQ(font_entry_label("inter", "noto-sans", true), "Inter  · загрузка…");
  EXPECT_EQ(font_entry_label("times", "noto-sans", false), "Times");
  // An unknown current font does not put the mark on Roboto, although an empty id is displayed
  // under that name.
  EXPECT_EQ(font_entry_label("roboto", "wingdings", false), "Roboto");
  EXPECT_EQ(font_display_name(""), "Roboto");
  EXPECT_EQ(font_display_name("roboto"), "Roboto");
  EXPECT_EQ(font_display_name("comic-sans-ms"), "Comic Sans MS");
  // Two fonts count as loading, the selected one and another, so the picture has the suffix on a
  // marked and on an unmarked row.
  font_loading = [](std::string_view f) { return f == "noto-sans" || f == "inter"; };
  ASSERT_TRUE(show_popup(selecting("text", {{"text", {{"fontId", "noto-sans"}}}}), "font"));
  draw("popup_font_loading");
  // 180 wide with the scrollable 320 high inside.
  EXPECT_EQ(sized(180, 332).size(), 1u);
  // The click lands on the first row. It sends that row's own id, roboto, although noto-sans is
  // the selected font.
  const auto sent = click({40, 30});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].get<Message::SetFontFamily>().font_id, "roboto");
}

TEST_F(SelectionPopups, StrokeSlidersShowTheClampedThickness) {
  // Builds, draws and returns one popup's picture. It uses EXPECT because the ASSERT macros return
  // without a value and do not compile in a lambda that returns one.
  auto picture = [&](const char* type, json props, const char* id, const char* name) {
    EXPECT_TRUE(show_popup(selecting(type, {{type, props}}), id));
    return draw(name);
  };
  // The marker's 2 reads as 4 (label and slider), unlike 5.
  const ui::Pixels two = picture("highlighter", {{"thickness", 2}}, "highlighter", "popup_marker_2");
  // Has to come before the next `picture` call, which replaces the boxes being counted.
  EXPECT_EQ(sized(180, 16).size(), 2u) << "thickness and opacity";
  const ui::Pixels four = picture("highlighter", {{"thickness", 4}}, "highlighter", "popup_marker_4");
  const ui::Pixels five = picture("highlighter", {{"thickness", 5}}, "highlighter", "popup_marker_5");
  // Whole pictures are compared, so equality covers the label and the slider's position together.
  // The inequality after it shows that a different thickness does change the picture.
  EXPECT_EQ(two.rgba, four.rgba);
  EXPECT_NE(four.rgba, five.rgba);
  // A pen's 25 reads as 20.
  EXPECT_EQ(picture("pen", {{"thickness", 25}}, "pen", "popup_pen_25").rgba,
            picture("pen", {{"thickness", 20}}, "pen", "popup_pen_20").rgba);
  // The brush has neither slider.
  picture("freedraw", json::object(), "freedraw", "popup_brush");
  EXPECT_TRUE(sized(180, 16).empty());
  // A popup id of another tool shows nothing.
  EXPECT_FALSE(show_popup(selecting("pen", json::object()), "highlighter"));
}

TEST_F(SelectionPopups, ArrowRowsAndStrokeStylesMarkTheirValue) {
  ASSERT_TRUE(show_popup(selecting("line", {{"line", {{"arrow", "none"}}}}), "line-arrow"));
  // With the arrow "none" there is nothing to style, so the second row is left out.
  EXPECT_EQ(rows_of(sized(34, 32)), 1) << "only the arrow row";
  ASSERT_TRUE(show_popup(selecting("line", {{"line", {{"arrow", "end"}}}}), "line-arrow"));
  const auto icons = sized(34, 32);
  EXPECT_EQ(rows_of(icons), 2) << "the arrow style row too";
  const ui::Pixels p = draw("popup_line_arrow_end");
  // start, end, both: the second icon button of the first row is marked.
  std::vector<ui::Rect> first_row;
  // Keeps the boxes level with the first one, which drops the arrow style row and leaves the three
  // arrow choices from left to right.
  for (const ui::Rect& r : icons)
    if (r.y == icons.front().y) first_row.push_back(r);
  ASSERT_EQ(first_row.size(), 3u);
  EXPECT_TRUE(testing::near(p.at(std::uint32_t(first_row[1].x + 3), std::uint32_t(first_row[1].y + 3)), kSelectedFill));
  EXPECT_FALSE(testing::near(p.at(std::uint32_t(first_row[0].x + 3), std::uint32_t(first_row[0].y + 3)), kSelectedFill));
  // A wavy outline marks none of solid, dashed and dotted.
  ASSERT_TRUE(show_popup(selecting("shape", {{"shape", {{"strokeStyle", "wavy"}}}}), "stroke"));
  const ui::Pixels wavy = draw("popup_stroke_wavy");
  const auto styles = sized(44, 22);
  // The count is checked first because the loop would pass without testing anything if no button
  // were found.
  ASSERT_EQ(styles.size(), 3u);
  for (const ui::Rect& b : styles)
    EXPECT_FALSE(testing::near(wavy.at(std::uint32_t(b.x + 3), std::uint32_t(b.y + 3)), kSelectedFill));
}

TEST_F(SelectionPopups, TheAlignPopupAddsTheDistributeRowForThree) {
  // Two elements give 6 buttons in two rows. A third element adds a row of 2, making 8 in three,
  // and a single element has no align popup at all.
  ASSERT_TRUE(show_popup(selecting("shape", json::object(), 2), "align"));
  EXPECT_EQ(rows_of(sized(32, 32)), 2);
  EXPECT_EQ(sized(32, 32).size(), 6u);
  ASSERT_TRUE(show_popup(selecting("shape", json::object(), 3), "align"));
  draw("popup_align_three");
  EXPECT_EQ(rows_of(sized(32, 32)), 3);
  EXPECT_EQ(sized(32, 32).size(), 8u);
  EXPECT_FALSE(show_popup(selecting("shape", json::object(), 1), "align"));
}

TEST_F(SelectionPopups, BranchColoursMatchIgnoringCase) {
  const AppState s = selecting("mindmap-node", {{"mindmap", {{"branchColor", "#ef4444"}}}});
  // Checks that the record is read with its lower-case spelling intact, so a failure here is told
  // apart from one in the swatch comparison below.
  ASSERT_EQ(selection_mind_map_props(*s.selection).branch_color, "#ef4444") << s.selection->front().ui.dump();
  ASSERT_TRUE(show_popup(s, "mm-color"));
  const ui::Pixels p = draw("popup_mm_color_lower_case");
  const auto swatches = sized(20, 20);
  ASSERT_EQ(swatches.size(), 10u);
  EXPECT_EQ(rows_of(swatches), 2);
  // The selected swatch (#EF4444, the fourth) has the dark border.
  auto edge = [&](const ui::Rect& b) { return p.at(std::uint32_t(b.x + 10), std::uint32_t(b.y + 1)); };
  // Samples the middle of the top edge, one pixel in, where the border runs. The tolerance of 30
  // allows for the border being blended with its surroundings.
  EXPECT_TRUE(testing::near(edge(swatches[3]), Rgba{0x1A, 0x1C, 0x20, 255}, 30));
  EXPECT_FALSE(testing::near(edge(swatches[2]), Rgba{0x1A, 0x1C, 0x20, 255}, 30));
  // The swatch sends its own upper-case spelling, whatever the case of the stored colour.
  const auto sent = click({swatches[1].x + 10, swatches[1].y + 10});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].get<Message::SetBranchColor>().color, "#22C55E");
}

TEST_F(SelectionPopups, LayoutSortMarksOnlyAMatchingKeyAndTheDirectionItsValue) {
  // The key "missing" belongs to no row while the direction "desc" is a valid one, so the two
  // popups can be tried with one record.
  const json layout = {{"layout", {{"sort", {{"key", "missing"}, {"direction", "desc"}}}}}};
  ASSERT_TRUE(show_popup(selecting("layout", layout), "layout-sort"));
  draw("popup_layout_sort");
  // The click hits the first row. It sends its own value rather than the stored one, in this popup
  // and in the direction popup below.
  auto sent = click({40, 28});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].get<Message::SetLayoutSortKey>().key, "manual");
  ASSERT_TRUE(show_popup(selecting("layout", layout), "layout-dir"));
  draw("popup_layout_dir");
  sent = click({40, 28});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].get<Message::SetLayoutSortDirection>().direction, "asc");
  // The layout properties alone are not enough: the element's type decides whether the popup
  // exists.
  EXPECT_FALSE(show_popup(selecting("shape", layout), "layout-dir"));
}

TEST_F(SelectionPopups, TheLinkPopupOffersRemoveOnlyForALink) {
  AppState s = selecting("shape", json::object());
  // The input holds the same address in both halves of the test, so the extra box found later
  // comes from the element's stored link and not from the typed text.
  s.link_input = "https://example.org";
  show(ui::container(link_popup(s, *s.selection)).padding(10), {300, 120});
  draw("popup_link_empty");
  const auto without = testing::unique_boxes(boxes()).size();
  // Enter in the input saves.
  click({100, 30});
  // Needs the click before it, which gives the input the focus. Only the last message is checked,
  // so earlier ones may come with it.
  auto sent = send({ui::KeyPressed{ui::Code::Enter, ui::Key{ui::Named::Enter}, {}}});
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().kind(), Message::Kind::SaveLink);
  s = selecting("shape", {{"link", {{"url", "https://example.org"}}}});
  // The state was replaced as a whole on the line before, so the input text has to be set again.
  s.link_input = "https://example.org";
  show(ui::container(link_popup(s, *s.selection)).padding(10), {300, 120});
  draw("popup_link_set");
  EXPECT_GT(testing::unique_boxes(boxes()).size(), without) << "the remove button";
}

TEST_F(SelectionPopups, EveryPopupDraws) {
  // Each entry has an element type, its properties and the popups to open for it. The properties
  // give the popups a current value to show.
  const std::vector<std::tuple<const char*, json, std::vector<const char*>>> cases{
      {"text", {{"text", {{"bold", true}, {"alignment", "center"}, {"verticalAlign", "middle"}, {"lineHeight", 1.5}}}},
       {"font", "text-deco", "text-halign", "text-valign", "text-rotation", "text-lh", "text-color", "text-bg", "text-fill"}},
      {"frame", {{"shape", {{"strokeStyle", "dashed"}}}}, {"stroke", "fill", "title-color", "title-fill"}},
      {"line", {{"line", {{"arrow", "both"}, {"lineType", "elbow"}}}}, {"line-arrow", "line-style", "line-color"}},
      {"mindmap-node", {{"mindmap", {{"shape", "rect"}}}}, {"mm-shape", "mm-color"}},
      {"task-card", {{"color", "#22C55E"}}, {"tc-color", "tc-date"}},
  };
  for (const auto& [type, ui, ids] : cases) {
    for (const char* id : ids) {
      SCOPED_TRACE(id);
      ASSERT_TRUE(show_popup(selecting(type, ui), id));
      std::string name = std::string("popup_") + id;
      // Picture names use underscores, so "text-lh" is written as popup_text_lh.
      for (char& c : name) c = c == '-' ? '_' : c;
      const ui::Pixels p = draw(name);
      // Looks at every second pixel in both directions, a quarter of the picture. More than 100
      // samples that are not near white mean the popup has visible content.
      int marked = 0;
      for (std::uint32_t y = 0; y < p.height; y += 2)
        for (std::uint32_t x = 0; x < p.width; x += 2) marked += !testing::near(p.at(x, y), Rgba{255, 255, 255, 255}, 8);
      EXPECT_GT(marked, 100);
    }
  }
}

// A sticky note or a stack offers the sticker tool's colours as its fill, never "none".
TEST_F(SelectionPopups, ANotesFillPopupOffersTheNoteColours) {
  for (const char* type : {"sticker", "sticker-stack"}) {
    SCOPED_TRACE(type);
    AppState s = selecting(type, {{"fillColor", "#ff8787"}});
    // `selecting` leaves the capabilities empty, so a note's own are filled in here.
    s.selection->front().capabilities = {"text", "sticker"};
    ASSERT_TRUE(show_popup(s, "fill"));
    // "sticker" has 7 letters, so index 7 is its terminating zero and gives "note". In
    // "sticker-stack" the same index is the dash, which gives "stack".
    draw(std::string("popup_fill_") + (type[7] ? "stack" : "note"));
    // Every box is clicked at its centre, including containers whose centre may fall on a swatch.
    // The set merges such repeats, so its size is the number of different colours on offer.
    std::set<std::string> sent;
    for (const ui::Rect& b : testing::unique_boxes(boxes()))
      for (const Message& m : click({b.x + b.width / 2, b.y + b.height / 2}))
        if (m.kind() == Message::Kind::SetFillColor) sent.insert(std::string(m.get<Message::SetFillColor>().color));
    EXPECT_TRUE(sent.contains("#fff7ae") && sent.contains("#ff8787") && sent.contains("#ffffff")) << sent.size();
    EXPECT_FALSE(sent.contains("none"));
    EXPECT_EQ(sent.size(), 14u);
  }
  // Two notes: no fill popup of either kind.
  AppState two = selecting("sticker", json::object(), 2);
  EXPECT_FALSE(show_popup(two, "fill"));
}

TEST_F(SelectionPopups, TextFillStillOpensForSeveralTextsAndNotForAShape) {
  // Several texts still share this popup, whereas the fill popup of notes is for one only.
  EXPECT_TRUE(show_popup(selecting("text", json::object(), 3), "text-fill"));
  EXPECT_FALSE(show_popup(selecting("shape", json::object()), "text-fill"));
  EXPECT_FALSE(show_popup(selecting("text", json::object()), "stroke"));
  // A default state has no selection at all, and asking for a popup is then answered with none.
  EXPECT_FALSE(show_popup(AppState{}, "font"));
}

TEST_F(SelectionPopups, TheSliderLabelShowsTheValueBeforeClamping) {
  // Draws the slider for the range 1 to 20 with any value, including one outside it.
  auto picture = [&](std::int32_t value, const char* name) {
    show(ui::container(labelled_slider(value, 1, 20)).padding(10), {200, 60});
    return draw(name);
  };
  const ui::Pixels zero = picture(0, "slider_0_in_1_20");
  const ui::Pixels one = picture(1, "slider_1_in_1_20");
  // Tells whether two pictures differ anywhere in rows y0 up to but not including y1. Both must
  // have the same size, because the width is taken from the first.
  auto rows_differ = [](const ui::Pixels& a, const ui::Pixels& b, std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = 0; x < a.width; ++x)
        if (!(a.at(x, y) == b.at(x, y))) return true;
    return false;
  };
  // These boxes belong to the second picture but serve for both, as both were shown in the same
  // window size. The slider's top edge separates the label above from the 16 rows of the slider.
  const auto slider = sized(180, 16);
  ASSERT_EQ(slider.size(), 1u);
  const auto top = std::uint32_t(slider[0].y);
  EXPECT_TRUE(rows_differ(zero, one, 0, top)) << "the labels say 0 and 1";
  EXPECT_FALSE(rows_differ(zero, one, top, top + 16)) << "both sliders stand at 1";
}

TEST(MemberInitials, FirstLettersOfTwoWordsWithOnlyAsciiUpperCased) {
  // Cyrillic letters keep their case, so only "anna" and "maria" style names come out in capitals.
  EXPECT_EQ(member_initials("иван петров"), "ип");
  EXPECT_EQ(member_initials("anna maria smith"), "AM");
  EXPECT_EQ(member_initials("  bob  "), "B");
  // The first letter takes two bytes in UTF-8 and must be kept whole. The second initial is ASCII
  // and is upper-cased.
  EXPECT_EQ(member_initials("Ёж x"), "ЁX");
  // A name of spaces only gives one space, unlike the empty name, which gives an empty string.
  EXPECT_EQ(member_initials("   "), " ");
  EXPECT_EQ(member_initials(""), "");
}

}  // namespace
}  // namespace tarvel::desktop::view
