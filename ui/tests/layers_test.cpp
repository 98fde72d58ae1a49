// Layers over each other: where keys stop, which layer sees the pointer,
// a press held across layers, state that follows keyed children and the
// per-widget state of canvas programs.
#include <gtest/gtest.h>

#include "tarvel/ui/widgets/button.hpp"
#include "tarvel/ui/widgets/canvas.hpp"
#include "tarvel/ui/widgets/controls.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/overlay_widgets.hpp"
#include "tarvel/ui/widgets/text.hpp"
#include "tarvel/ui/widgets/text_input.hpp"
#include "ui_fixture.hpp"

namespace tarvel::ui {
namespace {

using testing::UiTest;

// Records what reaches it: "key:<code>", "mods", "move:x,y", "press", "release:x,y".
struct Recorder : CanvasProgram {
  // Held by pointer because on_event is const: the pointer may not change there, but the list
  // behind it can.
  std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();
  Interaction shape{Interaction::Crosshair};
  void draw(const WidgetState&, Frame&, Cursor) const override {}
  // Only a press inside the bounds is captured; the other events are noted and passed on as
  // ignored. An event without a cursor position leaves no move, press or release entry, which is
  // how the tests tell that a layer above has taken the pointer.
  EventStatus on_event(WidgetState&, const Event& event, Rect bounds, Cursor cursor, Shell&) const override {
    // Dereferences the cursor, so each caller checks it first. Coordinates are cut to whole
    // numbers.
    auto at = [&] { return std::to_string(int(cursor->x)) + "," + std::to_string(int(cursor->y)); };
    if (const auto* k = std::get_if<KeyPressed>(&event)) seen->push_back("key:" + std::to_string(int(k->code)));
    else if (std::holds_alternative<ModifiersChanged>(event)) seen->push_back("mods");
    else if (std::holds_alternative<MouseMoved>(event) && cursor) seen->push_back("move:" + at());
    else if (std::holds_alternative<MousePressed>(event) && cursor && bounds.contains(*cursor)) {
      seen->push_back("press");
      return EventStatus::Captured;
    } else if (std::holds_alternative<MouseReleased>(event) && cursor) seen->push_back("release:" + at());
    return EventStatus::Ignored;
  }
  Interaction interaction(const WidgetState&, Rect bounds, Cursor cursor) const override {
    return cursor && bounds.contains(*cursor) ? shape : Interaction::None;
  }
};

// A filled container stops the pointer in these tests, while bare padding lets it through, so this
// style also decides which layer gets a press.
ContainerStyle filled(Color c) {
  return [c](const Theme&) { return ContainerAppearance{std::nullopt, c, {}, {}, true}; };
}

class LayersTest : public UiTest {
protected:
  // The view shares this object with the test, so the log lives on when the tree is rebuilt.
  std::shared_ptr<Recorder> board = std::make_shared<Recorder>();
  std::vector<std::string>& seen() { return *board->seen; }
};

const KeyPressed kBackspace{Code::Backspace, {Named::Backspace, ""}, {}, ""};

// The board is the lower layer and the field the upper one. Backspace turns "ab" into "a" in the
// field's message and must not show up in the board's log, while the modifier change must.
TEST_F(LayersTest, AKeyTakenByTheFocusedFieldStopsThereAndModifierChangesReachEveryone) {
  auto view = [&] {
    return stack({canvas(board),
                  container(text_input("Поиск", "ab").id("search").on_input([](std::string v) { return v; }))
                      .padding(20)})
        .width(Fill)
        .height(Fill);
  };
  // The tree has to be laid out before focus can look up the field by its id.
  lay_out(view(), {400, 300});
  ASSERT_TRUE(ui.focus("search", context.now));
  Modifiers ctrl;
  ctrl.control = true;
  auto r = send({kBackspace, ModifiersChanged{ctrl}});
  EXPECT_EQ(messages_as<std::string>(r.messages), std::vector<std::string>{"a"});
  EXPECT_EQ(seen(), std::vector<std::string>{"mods"});
  // Nothing focused (a press on the board outside the field): the board gets the key.
  send({MousePressed{MouseButton::Left, {300, 250}}, MouseReleased{MouseButton::Left, {300, 250}}});
  ASSERT_FALSE(ui.has_focus());
  // The log already holds the modifier change and the press and release on the board, so it is
  // emptied to leave just the key.
  seen().clear();
  send({kBackspace});
  EXPECT_EQ(seen(), std::vector<std::string>{"key:" + std::to_string(int(Code::Backspace))});
}

// The screen: a tab with a tooltip and a hover message, then (when `modal`)
// a scrim backdrop that closes on a press and a card in the middle.
Element screen(bool modal) {
  // The button answers presses and the mouse area around it reports hovering, so the two messages
  // show separately which of them the pointer reached.
  const Element tab = tooltip(mouse_area(button(text("Доска")).on_press(std::string("tab")))
                                  .on_enter(std::string("hover"))
                                  .interaction(Interaction::Pointer),
                              text("Открыть доску"), Tooltip::Position::Bottom);
  // The padding of 10 starts the tab at (10, 10), so the point (20, 20) used by the test lies on
  // it.
  Stack layers = stack({container(tab).padding(10)});
  if (modal) {
    layers.push(mouse_area(container(space(Fill, Fill)).width(Fill).height(Fill).style(filled(Color::black().with_alpha(0.45f))))
                    .on_press(std::string("close")));
    // Only the card itself has a mouse area. The container that centres it fills the screen but
    // has no background, so a press beside the card falls through to the backdrop. At 800 × 600
    // the card covers x 300 to 500 and y 250 to 350.
    layers.push(container(mouse_area(container(space(Fixed(200), Fixed(100))).style(filled(Color::white())))
                              .on_press(std::string("card")))
                    .width(Fill)
                    .height(Fill)
                    .center());
  }
  return layers.width(Fill).height(Fill);
}

TEST_F(LayersTest, AModalBackdropHidesTheTabUnderneath) {
  lay_out(screen(false), {800, 600});
  // Without the modal the tab hovers, shows its tooltip and takes presses.
  auto r = send({MouseMoved{{20, 20}}});
  EXPECT_EQ(messages_as<std::string>(r.messages), std::vector<std::string>{"hover"});
  EXPECT_EQ(ui.interaction(), Interaction::Pointer);
  DrawList with_tip;
  ui.draw(context, with_tip);
  // Takes the pointer off the tab. If it stayed there, the later move to (20, 20) would be no new
  // entry, and the missing "hover" would prove nothing.
  send({MouseMoved{{500, 500}}});

  lay_out(screen(true), {800, 600});
  r = send({MouseMoved{{20, 20}}});
  EXPECT_TRUE(r.messages.empty());
  // The tab asks for the Pointer shape, so Idle shows that it was not consulted.
  EXPECT_EQ(ui.interaction(), Interaction::Idle);
  DrawList list;
  ui.draw(context, list);
  // The backdrop and the card are drawn, the tooltip bubble is not.
  std::size_t glyphs = 0, tip_glyphs = 0;
  // holds_alternative gives a bool, which adds 1 for each glyph command.
  for (const auto& c : list.commands()) glyphs += std::holds_alternative<GlyphPrimitive>(c);
  for (const auto& c : with_tip.commands()) tip_glyphs += std::holds_alternative<GlyphPrimitive>(c);
  // Exactly five also shows that the label is still drawn beneath the scrim; the tooltip's twelve
  // letters would push the count well past it.
  EXPECT_EQ(glyphs, 5u);      // "Доска"
  EXPECT_GT(tip_glyphs, 10u); // with "Открыть доску"
  r = send({MousePressed{MouseButton::Left, {20, 20}}, MouseReleased{MouseButton::Left, {20, 20}}});
  EXPECT_EQ(messages_as<std::string>(r.messages), std::vector<std::string>{"close"});
  // The point is the centre of the card. One message, not two, means the press did not go on to
  // the backdrop as well.
  r = send({MouseMoved{{400, 300}}, MousePressed{MouseButton::Left, {400, 300}}});
  EXPECT_EQ(messages_as<std::string>(r.messages), std::vector<std::string>{"card"});
}

TEST_F(LayersTest, TransparentPaddingOfALayerLetsThePointerThrough) {
  board->shape = Interaction::Crosshair;
  // The white box covers x 20 to 80 and y 20 to 220, so (300, 100) misses it and (40, 100) hits
  // it.
  lay_out(stack({canvas(board),
                 container(container(space(Fixed(60), Fixed(200))).style(filled(Color::white()))).padding(20)})
              .width(Fill)
              .height(Fill),
          {400, 300});
  send({MouseMoved{{300, 100}}});
  EXPECT_EQ(ui.interaction(), Interaction::Crosshair);
  EXPECT_EQ(seen(), std::vector<std::string>{"move:300,100"});
  send({MouseMoved{{40, 100}}}); // over the palette
  EXPECT_EQ(ui.interaction(), Interaction::Idle);
  // Still the one entry from before: the move over the white box did not reach the board as a move
  // with a position.
  EXPECT_EQ(seen().size(), 1u);
}

TEST_F(LayersTest, ADragThatStartsOnTheBoardKeepsItsMovesAndReleaseOverAPopup) {
  // The popup covers x 150 to 250 and y 100 to 200. The press at (20, 20) is outside it, and both
  // later moves and the release are over it.
  lay_out(stack({canvas(board), container(container(space(Fixed(100), Fixed(100))).style(filled(Color::white())))
                                    .width(Fill)
                                    .height(Fill)
                                    .center()})
              .width(Fill)
              .height(Fill),
          {400, 300});
  send({MouseMoved{{20, 20}}, MousePressed{MouseButton::Left, {20, 20}}, MouseMoved{{200, 150}},
        MouseMoved{{210, 160}}, MouseReleased{MouseButton::Left, {210, 160}}});
  // Recorder captures the press, and that keeps the pointer with the board until the button is
  // released, even where the popup lies on top.
  EXPECT_EQ(seen(), (std::vector<std::string>{"move:20,20", "press", "move:200,150", "move:210,160",
                                              "release:210,160"}));
  EXPECT_EQ(ui.interaction(), Interaction::Idle); // the popup is on top again once released
  send({MouseMoved{{205, 155}}});
  // The last entry is still the release, so the move after it went to the popup's layer.
  EXPECT_EQ(seen().back(), "release:210,160");
}

// A board screen whose layers come and go: the search field and the list keep their state by key.
Element board_screen(bool notice, bool keyed_layers) {
  Stack layers;
  layers.push(space(Fill, Fill));
  // The notice goes in before the search field and the list, moving them from positions 1 and 2 to
  // 2 and 3. State matched by position then no longer lines up with them.
  if (notice) layers.push(container(text("Нет соединения")).padding(4));
  Flex rows = column();
  for (int i = 0; i < 40; ++i) rows.push(text("Строка " + std::to_string(i)));
  Element search = container(text_input("Поиск", "кот").id("search").on_input([](std::string v) { return v; }))
                       .padding(Padding{40, 0, 0, 10});
  Element list = container(scrollable(rows).height(Fixed(100)).on_scroll([](float y) { return y; }))
                     .padding(Padding{100, 0, 0, 10})
                     .width(Fixed(200));
  // The keys belong on the outer containers, since these are the stack's direct children. The id
  // "search" is separate: it is set in both variants and serves the focus call.
  if (keyed_layers) {
    search.key("search");
    list.key("list");
  }
  layers.push(std::move(search));
  layers.push(std::move(list));
  return layers.width(Fill).height(Fill);
}

TEST_F(LayersTest, KeyedLayersKeepFocusAndScrollWhenALayerAppearsBeforeThem) {
  for (const bool keyed_layers : {true, false}) {
    SCOPED_TRACE(keyed_layers ? "keyed" : "by position");
    // Drops the focus and scroll offset of the previous round, which would otherwise leak into the
    // run without keys.
    ui = UserInterface();
    lay_out(board_screen(false, keyed_layers), {400, 300});
    ASSERT_TRUE(ui.focus("search", context.now));
    auto r = send({MouseMoved{{50, 150}}, WheelScrolled{WheelScrolled::Unit::Pixels, 0, -30}});
    // A wheel step of -30 pixels scrolls down, so the list reports an offset of 30.
    ASSERT_EQ(messages_as<float>(r.messages), std::vector<float>{30});
    lay_out(board_screen(true, keyed_layers), {400, 300});
    EXPECT_EQ(ui.has_focus(), keyed_layers);
    r = send({WheelScrolled{WheelScrolled::Unit::Pixels, 0, -30}});
    // The pointer is not moved again; the interface remembers it over the list. With keys the
    // offset goes on from 30 to 60, without them the list starts from 0 and reports 30.
    EXPECT_EQ(messages_as<float>(r.messages), std::vector<float>{keyed_layers ? 60.0f : 30.0f});
    if (keyed_layers) {
      // Typing a letter checks that the focused field still takes keys, beyond has_focus reporting
      // so.
      r = send({KeyPressed{Code::Unidentified, {Named::None, "ы"}, {}, "ы"}});
      EXPECT_EQ(r.messages.size(), 1u);
    }
  }
}

struct Dragging : WidgetState {
  bool dragging{false};
};

// A colour field: dragging from a press until the release, drawn darker while dragged.
struct Field : CanvasProgram {
  // One program object can serve several canvases, so the drag flag lives in a state made for each
  // canvas. The casts in the other methods rely on the state being this type.
  std::unique_ptr<WidgetState> make_state() const override { return std::make_unique<Dragging>(); }
  void draw(const WidgetState& state, Frame& frame, Cursor) const override {
    const bool dragging = static_cast<const Dragging&>(state).dragging;
    frame.fill_rectangle({0, 0, 10, 10}, dragging ? Color::black() : Color::white());
  }
  EventStatus on_event(WidgetState& state, const Event& event, Rect bounds, Cursor cursor, Shell&) const override {
    auto& s = static_cast<Dragging&>(state);
    if (std::holds_alternative<MousePressed>(event) && cursor && bounds.contains(*cursor)) s.dragging = true;
    // Neither the bounds nor the cursor is checked, so a drag also ends when the button is
    // released outside the field.
    if (std::holds_alternative<MouseReleased>(event)) s.dragging = false;
    return EventStatus::Ignored;
  }
  Interaction interaction(const WidgetState& state, Rect bounds, Cursor cursor) const override {
    // Outside its bounds a field asks for no shape, even in the middle of a drag.
    if (!cursor || !bounds.contains(*cursor)) return Interaction::None;
    return static_cast<const Dragging&>(state).dragging ? Interaction::ResizeDiagonalNwse : Interaction::Crosshair;
  }
};

TEST_F(LayersTest, EachCanvasKeepsItsProgramStateAndAsksForItsPointerShape) {
  const auto program = std::make_shared<Field>();
  // Both canvases share one program: the first covers x 0 to 100, the second 100 to 200.
  auto view = [&] { return row({canvas(program).width(Fixed(100)), canvas(program).width(Fixed(100))}).height(Fixed(50)); };
  lay_out(view(), {300, 100});
  send({MouseMoved{{150, 20}}, MousePressed{MouseButton::Left, {150, 20}}});
  // Rebuilding the same tree during the drag must not reset the state, so the second field still
  // reports the drag shape.
  lay_out(view(), {300, 100});
  EXPECT_EQ(ui.interaction(), Interaction::ResizeDiagonalNwse);
  send({MouseMoved{{50, 20}}});
  EXPECT_EQ(ui.interaction(), Interaction::Crosshair); // the first field is not dragged
  // The release happens over the first field, yet it has to end the drag in the second, which is
  // checked by moving back.
  send({MouseReleased{MouseButton::Left, {50, 20}}, MouseMoved{{150, 20}}});
  EXPECT_EQ(ui.interaction(), Interaction::Crosshair);
}

} // namespace
} // namespace tarvel::ui
