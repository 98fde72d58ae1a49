// Behaviour of the larger widgets: scrolling, pick lists, sliders, the
// editor's action model, tooltips, and the canvas rasteriser's coverage.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tarvel/ui/defaults.hpp"
#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/canvas.hpp"
#include "tarvel/ui/widgets/controls.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/lazy_rows.hpp"
#include "tarvel/ui/widgets/overlay_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/ui/widgets/text_editor.hpp"
#include "tarvel/ui/widgets/text_input.hpp"
#include "ui_fixture.hpp"

namespace tarvel::ui {
namespace {

using testing::UiTest;
// Empty on purpose: TEST_F takes the suite name from the class, so these tests get their own name
// over the shared fixture.
class WidgetsTest : public UiTest {};

TEST(CanvasRaster, CoverageIsTheAreaInsideEachPixel) {
  struct Case { const char* name; std::vector<std::vector<Point>> polygons; float expected_total; };
  // The totals are plain areas: 4 × 4 = 16 for a square, wherever its edges fall in a pixel, and 8
  // × 8 / 2 = 32 for the triangle. The two squares share a 2 × 2 corner that counts once, so 16 +
  // 16 − 4 = 28.
  const std::vector<Case> cases = {
      {"whole pixels", {{{2, 2}, {6, 2}, {6, 6}, {2, 6}}}, 16},
      {"half-pixel edges", {{{2.5f, 2}, {6.5f, 2}, {6.5f, 6}, {2.5f, 6}}}, 16},
      {"triangle", {{{0, 0}, {8, 0}, {0, 8}}}, 32},
      {"two overlapping squares wound alike", {{{1, 1}, {5, 1}, {5, 5}, {1, 5}}, {{3, 3}, {7, 3}, {7, 7}, {3, 7}}}, 28},
  };
  for (const Case& c : cases) {
    const auto cover = rasterize(c.polygons, 8, 8);
    float total = 0;
    for (float v : cover) {
      EXPECT_GE(v, 0.0f);
      EXPECT_LE(v, 1.0f);
      total += v;
    }
    EXPECT_NEAR(total, c.expected_total, 0.05f) << c.name;
  }
  const auto half = rasterize({{{2.5f, 2}, {6.5f, 2}, {6.5f, 6}, {2.5f, 6}}}, 8, 8);
  // Coverage is stored row by row, so this is row 3, column 2. That pixel spans x 2..3 and the
  // square starts at 2.5, which leaves half of it; column 6 is cut the same way at 6.5.
  EXPECT_NEAR(half[3 * 8 + 2], 0.5f, 1e-4);
  EXPECT_NEAR(half[3 * 8 + 4], 1.0f, 1e-4);
  EXPECT_NEAR(half[3 * 8 + 6], 0.5f, 1e-4);
  Path circle = Path::circle({32, 32}, 20);
  const auto disc = rasterize(circle.polylines(), 64, 64);
  float area = 0;
  for (float v : disc) area += v;
  // The circle is flattened to straight segments before it is filled, so its area only comes near
  // π × 20² ≈ 1257; the tolerance is 8 pixels.
  EXPECT_NEAR(area, std::numbers::pi * 400, 400 * 0.02);
}

TEST(CanvasRaster, StrokeSegmentsAndJointsDoNotCancel) {
  Frame frame({64, 16}, 1.0f);
  Path line;
  // The middle point puts a joint inside a straight line. The pieces of the stroke overlap there,
  // and pieces wound in opposite directions would cancel and leave a hole.
  line.move_to({4, 8}).line_to({30, 8}).line_to({60, 8});
  frame.stroke(line, {Color::black(), 4});
  const auto cover = rasterize(std::get<Frame::Shape>(frame.items()[0]).polygons, 64, 16);
  // A stroke 4 wide around y 8 covers rows 6 to 9, so row 8 lies wholly inside. The loop stays 2
  // pixels clear of the ends at 4 and 60.
  for (int x = 6; x < 58; ++x) EXPECT_NEAR(cover[8 * 64 + x], 1.0f, 1e-3) << x; // the joint at 30 included
}

TEST_F(WidgetsTest, WheelScrollsWithinTheContentAndPressesReachScrolledRows) {
  Flex rows = column();
  for (int i = 0; i < 20; ++i) rows.push(button(space(Fill, Fixed(30))).on_press(i).padding(0).width(Fill));
  // Twenty rows of 30 make 600 pixels of content in a view of 100. Offsets are sent negated so
  // that they cannot be taken for the row numbers the buttons send.
  lay_out(scrollable(rows).height(Fixed(100)).width(Fixed(200)).on_scroll([](float y) { return -int(y); }), {200, 100});
  // The pointer is moved over the list before the wheel turns. One line of wheel scrolls 60
  // pixels, and a negative amount moves towards the end of the content.
  auto r = send({MouseMoved{{50, 50}}, WheelScrolled{WheelScrolled::Unit::Lines, 0, -1}});
  EXPECT_EQ(messages_as<int>(r.messages), std::vector<int>{-60});
  EXPECT_EQ(r.statuses.back(), EventStatus::Captured);
  // Row 3 (90..120) is now at 30..60 on screen.
  EXPECT_EQ(messages_as<int>(click({50, 45}).messages), std::vector<int>{3});
  // Far past the end: clamped to 600 − 100.
  r = send({WheelScrolled{WheelScrolled::Unit::Pixels, 0, -10000}});
  EXPECT_EQ(messages_as<int>(r.messages), std::vector<int>{-500});
}

// 1,000 rows of 30 with spacing 2 in a 100-high scrollable: only the rows on screen are built.
class LazyRowsTest : public testing::UiTest {
protected:
  Element list(std::string tag = "") {
    // The builder counts its calls through the captured this and keeps its own copy of tag, so a
    // message tells both the row and which list() call made it. With 30 pixels of height and 2 of
    // spacing, row i starts at 32 × i.
    return scrollable(lazy_rows(1000, 30,
                                [this, tag](std::size_t i) {
                                  ++built;
                                  return Element(button(space(Fill, Fill))
                                                     .on_press(tag + std::to_string(i))
                                                     .padding(0)
                                                     .width(Fill)
                                                     .height(Fill));
                                })
                          .spacing(2))
        .height(Fixed(100))
        .width(Fixed(200));
  }
  std::vector<std::string> pressed(Point p) { return messages_as<std::string>(click(p).messages); }
  // Grows over the whole test unless the test sets it back to 0.
  int built = 0;
};

TEST_F(LazyRowsTest, OnlyTheRowsOnScreenAreBuiltAndTheListIsAsTallAsAllOfThem) {
  lay_out(list(), {200, 100});
  // The spacing lies only between rows, so the last one has none after it: 32000 − 2 = 31998.
  EXPECT_EQ(ui.layout().children[0].size().height, 1000 * 32 - 2);
  EXPECT_LE(built, 4) << "rows 0..3 meet the first 100 pixels";
  DrawList drawn;
  ui.draw(context, drawn);
  EXPECT_LE(built, 4) << "drawing reuses the rows built for the overlays";
  // Row 2 spans 64..94 and holds y 70. The next check clicks y 31, in the gap 30..32 between rows
  // 0 and 1.
  EXPECT_EQ(pressed({50, 70}), std::vector<std::string>{"2"});
  EXPECT_TRUE(pressed({50, 31}).empty()) << "the spacing between rows is no row";
}

TEST_F(LazyRowsTest, WithoutAHeightEveryRowTakesTheFirstRowsHeight) {
  // A row height of 0 means the height is measured from row 0, here 40. The other rows ask for 90
  // and must not get it, as the list places every row by one fixed pitch.
  lay_out(lazy_rows(10, 0,
                    [](std::size_t i) {
                      return Element(button(space(Fill, Fixed(i == 0 ? 40.0f : 90.0f))).on_press(int(i)).padding(0).width(Fill));
                    })
              .spacing(5),
          {200, 1000});
  EXPECT_EQ(ui.layout().size().height, 10 * 45 - 5);
  // The pitch is 40 + 5 = 45, so row 3 spans 135..175: y 155 hits it and y 177, in the next check,
  // falls into the spacing.
  EXPECT_EQ(messages_as<int>(click({50, 45 * 3 + 20}).messages), std::vector<int>{3});
  EXPECT_TRUE(click({50, 45 * 3 + 42}).messages.empty()) << "a taller row is cut to the first one's height";
}

TEST_F(LazyRowsTest, ScrollingBuildsTheRowsThatComeIntoView) {
  lay_out(list(), {200, 100});
  // 500 rows at a pitch of 32 are 16000 pixels, which brings the top of row 500 to the top of the
  // view.
  send({MouseMoved{{50, 50}}, WheelScrolled{WheelScrolled::Unit::Pixels, 0, -32 * 500}});
  // Reset after the wheel event, so the limit below covers only the rows built for the click.
  built = 0;
  EXPECT_EQ(pressed({50, 10}), std::vector<std::string>{"500"});
  EXPECT_LE(built, 4);
  // Scrolls far past the end and is held at 31998 − 100 = 31898. Then y 95 is 31993 in the
  // content, inside row 999, which spans 31968..31998.
  send({WheelScrolled{WheelScrolled::Unit::Pixels, 0, -1e6f}});
  EXPECT_EQ(pressed({50, 95}), std::vector<std::string>{"999"}) << "the last row ends at the bottom";
}

TEST_F(LazyRowsTest, ARowsStateSurvivesARebuildAndTheNewBuilderIsUsed) {
  lay_out(list("a"), {200, 100});
  // The press is sent alone, without click(), so that the tree can be rebuilt while the button is
  // down. The message goes out on release and comes from the newest builder, hence b0 and not a0.
  send({MouseMoved{{50, 10}}, MousePressed{MouseButton::Left, {50, 10}}});
  lay_out(list("b"), {200, 100});  // a rebuild between press and release
  const auto r = send({MouseReleased{MouseButton::Left, {50, 10}}});
  EXPECT_EQ(messages_as<std::string>(r.messages), std::vector<std::string>{"b0"}) << "the press is kept by the row";
  EXPECT_EQ(pressed({50, 40}), std::vector<std::string>{"b1"});
}

TEST_F(WidgetsTest, PickListOpensItsMenuOverEverythingAndSendsTheChoice) {
  const std::vector<std::string> options = {"Просмотр", "Редактирование"};
  lay_out(column({pick_list(options, "Просмотр").on_select([](std::string s) { return s; }),
                  button(space(Fixed(100), Fixed(40))).on_press(std::string("under"))}),
          {400, 300});
  const float field_h = ui.layout().children[0].size().height;
  EXPECT_TRUE(click({10, field_h / 2}).messages.empty()); // opens
  // The second row lies over the button under the field; the menu takes the press.
  const float row_h = 16 * defaults::kLineHeight + defaults::kMenuItemPadding.vertical();
  const auto r = click({10, field_h + 2 + row_h * 1.5f});
  EXPECT_EQ(messages_as<std::string>(r.messages), std::vector<std::string>{"Редактирование"});
  // Closed again: the button under it is reachable.
  EXPECT_EQ(messages_as<std::string>(click({10, field_h + 2 + row_h * 1.5f}).messages),
            std::vector<std::string>{"under"});
}

TEST_F(WidgetsTest, PickListTellsApartOptionsOfTheSameLabelByTheirValue) {
  const std::vector<PickOption> projects = {{"Маркетинг", "p-1"}, {"Маркетинг", "p-2"}, {"Продажи", "p-3"}};
  // Each call gives a new view over the same options, and only the selected value differs.
  auto view = [&](std::optional<std::string> selected) {
    return pick_list(projects, std::move(selected)).placeholder("Select project").on_select([](std::string v) { return v; });
  };
  lay_out(view("p-2"), {400, 300});
  const float field_h = ui.layout().size().height;
  const float row_h = 16 * defaults::kLineHeight + defaults::kMenuItemPadding.vertical();
  click({10, field_h / 2});
  EXPECT_EQ(messages_as<std::string>(click({10, field_h + 2 + row_h * 0.5f}).messages), std::vector<std::string>{"p-1"});
  // A choice closes the menu, so it has to be opened again before the second option can be
  // clicked.
  click({10, field_h / 2});
  EXPECT_EQ(messages_as<std::string>(click({10, field_h + 2 + row_h * 1.5f}).messages), std::vector<std::string>{"p-2"});
  // The field shows the label of the selected value; an unknown value shows the placeholder.
  auto glyphs = [&](std::optional<std::string> selected) {
    lay_out(view(std::move(selected)), {400, 300});
    DrawList list;
    ui.draw(context, list);
    // Counting glyphs tells which label is drawn without reading any text. It works because the
    // label lengths differ: 7 and 13 here, and 9 for the label the other two options share.
    return std::ranges::count_if(list.commands(), [](const DrawCommand& c) { return std::holds_alternative<GlyphPrimitive>(c); });
  };
  EXPECT_EQ(glyphs("p-3"), 7 + 1);  // "Продажи" and the handle
  EXPECT_EQ(glyphs("p-9"), 13 + 1); // "Select project" (its space draws nothing)
}

TEST_F(WidgetsTest, SlidersSnapToTheirStepAndSendTheirValueType) {
  // Both callbacks turn the value into a double, so the messages can be read back as one type.
  lay_out(column({slider_i32(0, 10, 5, [](std::int32_t v) { return double(v); }).width(Fixed(214)),
                  slider_f32(0.0f, 1.0f, 0.5f, [](float v) { return double(v); }, 0.25f).width(Fixed(214))}),
          {300, 100});
  // Usable track: 7..207 (handle 14 wide).
  EXPECT_EQ(messages_as<double>(click({7 + 200 * 0.72f, 8}).messages), std::vector<double>{7});
  // Taking the handle from the width leaves 214 − 14 = 200 pixels of track. Here 0.8 of the track
  // is 3.2 steps of 0.25, which rounds to 3 steps, 0.75; above, 7.2 rounded to 7.
  EXPECT_EQ(messages_as<double>(click({7 + 200 * 0.8f, 24}).messages), std::vector<double>{0.75});
  // No release follows, so the slider is still being dragged when the interaction is read.
  send({MousePressed{MouseButton::Left, {100, 8}}});
  EXPECT_EQ(ui.interaction(), Interaction::Grabbing);
}

TEST(EditorContentActions, EditsMovesAndSelectionsByGrapheme) {
  EditorContent c("ab\nЖё");
  using A = EditorAction;
  c.perform({A::Move{Motion::DocumentEnd}});
  // ё takes two bytes in UTF-8, yet one Backspace must remove it whole.
  c.perform({A::Backspace{}});
  EXPECT_EQ(c.text(), "ab\nЖ");
  c.perform({A::Move{Motion::Up}});
  // Offset 2 is the end of the first line, just before its line break.
  EXPECT_EQ(c.cursor(), 2u);
  c.perform({A::Select{Motion::Home}});
  EXPECT_EQ(c.selected_text(), "ab");
  // Typing over a selection replaces it: "ab" goes and "x" takes its place.
  c.perform({A::Insert{"x"}});
  EXPECT_EQ(c.text(), "x\nЖ");
  c.perform({A::Enter{}});
  c.perform({A::SelectAll{}});
  c.perform({A::Delete{}});
  EXPECT_EQ(c.text(), "");
}

TEST_F(WidgetsTest, EditorKeyBindingHookComesBeforeTheDefaults) {
  EditorContent content("hi");
  lay_out(text_editor(content)
              .id("e")
              .on_action([](EditorAction a) { return a.is_edit(); })
              .key_binding([](const KeyPressed& k) -> std::optional<KeyBinding> {
                if (k.key.named == Named::Enter && k.modifiers.command()) return KeyBinding{std::any(std::string("submit"))};
                // An empty result leaves the key to the default bindings. Without it the plain
                // Enter below would not insert a line break.
                return std::nullopt;
              })
              .height(Fixed(100)),
          {300, 120});
  // Keys are handled by the focused widget, so the focus has to be set before any key is sent.
  ASSERT_TRUE(ui.focus("e", context.now));
  Modifiers ctrl;
  ctrl.control = true;
  auto r = send({KeyPressed{Code::Enter, {Named::Enter, ""}, ctrl, ""}});
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(std::any_cast<std::string>(r.messages[0]), "submit");
  r = send({KeyPressed{Code::Enter, {Named::Enter, ""}, {}, ""}});
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_TRUE(std::any_cast<bool>(r.messages[0]));
}

TEST_F(WidgetsTest, FocusByIdOrTabShowsTheCaretAtOnce) {
  // 750 ms after the clock's start is the hidden half of a blink counted from
  // time zero: the caret must count from the moment the focus arrived.
  auto caret_count = [&] {
    DrawList list;
    ui.draw(context, list);
    int n = 0;
    for (const auto& c : list.commands())
      if (const auto* q = std::get_if<QuadPrimitive>(&c); q && q->bounds.width == defaults::kCaretWidth) ++n;
    return n;
  };
  EditorContent content("hi");
  struct Case {
    const char* name;
    Element view;
    bool by_tab;
  };
  std::vector<Case> cases;
  cases.push_back({"input by id", text_input("", "hi").id("f").on_input([](std::string v) { return v; }), false});
  cases.push_back({"input by Tab", text_input("", "hi").id("f").on_input([](std::string v) { return v; }), true});
  cases.push_back({"editor by id", text_editor(content).id("f").height(Fixed(60)), false});
  cases.push_back({"editor by Tab", text_editor(content).id("f").height(Fixed(60)), true});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out(text("no field"), {300, 80});  // a fresh widget state each time
    context.now = Clock::time_point{} + std::chrono::milliseconds(750);
    lay_out(c.view, {300, 80});
    // Both ways of focusing are handed the current time, which is where the blink has to start
    // counting.
    ASSERT_TRUE(c.by_tab ? ui.focus_move(FocusMove::Next, context.now) : ui.focus("f", context.now));
    EXPECT_EQ(caret_count(), 1);
    // One blink interval after the focus the hidden half begins, so the same view now draws no
    // caret.
    context.now += std::chrono::milliseconds(defaults::kCaretBlinkMs);
    EXPECT_EQ(caret_count(), 0);
  }
}

TEST_F(WidgetsTest, EditorScrollsToKeepAMovedCursorInView) {
  std::string text;
  // Twenty numbered lines and "last" make 21, far more than fit in the 80-pixel box.
  for (int i = 0; i < 20; ++i) text += "line " + std::to_string(i) + "\n";
  text += "last";
  EditorContent content(text);
  const Rect box{0, 0, 300, 80};
  auto view = [&] { return text_editor(content).id("e").padding(0).height(Fixed(box.height)); };
  // Gives the caret's y on screen, or nothing when no caret is drawn. The test never moves
  // context.now on, so the blink cannot be what hides it.
  auto caret_y = [&]() -> std::optional<float> {
    DrawList list;
    ui.draw(context, list);
    for (const auto& c : list.commands())
      if (const auto* q = std::get_if<QuadPrimitive>(&c); q && q->bounds.width == defaults::kCaretWidth)
        return q->bounds.y;
    return std::nullopt;
  };
  lay_out(view(), {box.width, box.height});
  ASSERT_TRUE(ui.focus("e", context.now));
  ASSERT_EQ(caret_y(), std::optional<float>(0.0f));
  // The program moves the cursor to the end; the next view shows it.
  content.perform(EditorAction{EditorAction::Move{Motion::DocumentEnd}});
  // The cursor was moved in the content and not by an event, so this layout is the step that has
  // to scroll it into view.
  lay_out(view(), {box.width, box.height});
  auto y = caret_y();
  ASSERT_TRUE(y.has_value());
  EXPECT_GE(*y, box.y);
  EXPECT_LE(*y, box.y + box.height);
  // The wheel may scroll away again while the cursor stays put.
  send({MouseMoved{{10, 10}}, WheelScrolled{WheelScrolled::Unit::Pixels, 0, 400}});
  lay_out(view(), {box.width, box.height});
  EXPECT_FALSE(caret_y().has_value() && *caret_y() >= box.y && *caret_y() <= box.y + box.height);
}

TEST_F(WidgetsTest, TooltipShowsWhileItsTargetIsHovered) {
  // The button holds only empty space, so the glyphs drawn after the hover all belong to the
  // tooltip's label.
  lay_out(container(tooltip(button(space(Fixed(38), Fixed(38))).padding(0).on_press(1), text("Выделение"),
                            Tooltip::Position::Right))
              .padding(10),
          {400, 200});
  DrawList before;
  ui.draw(context, before);
  send({MouseMoved{{20, 20}}});
  DrawList after;
  ui.draw(context, after);
  EXPECT_GT(after.commands().size(), before.commands().size());
  // The label sits right of the 38-wide target, past the gap.
  float min_glyph_x = 1e9f;
  for (const auto& c : after.commands())
    if (const auto* g = std::get_if<GlyphPrimitive>(&c)) min_glyph_x = std::min(min_glyph_x, g->bounds.x);
  // The target spans 10..48 because of the container's padding. The gap and the bubble's own
  // padding follow, and one pixel is allowed for ink that starts a little left of its origin.
  EXPECT_GE(min_glyph_x, 10 + 38 + defaults::kTooltipGap + defaults::kTooltipPadding - 1);
}

} // namespace
} // namespace tarvel::ui
