// The board surface's event handling with recording links: buttons and masks, wheel steps,
// shortcuts by physical key, keys handed on, a drag that ends outside, and the cursor table.
#include <gtest/gtest.h>

#include "tarvel/desktop/widgets/board_surface.hpp"
#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "widget_fixture.hpp"

namespace tarvel::desktop::widgets {
namespace {

// The defaulted equality lets a test compare a whole recorded vector at once, so a missing, extra
// or reordered call fails too.
struct PointerCall {
  std::uint8_t phase;
  float x, y;
  std::uint16_t button, buttons;
  friend bool operator==(const PointerCall&, const PointerCall&) = default;
};
struct KeyCall {
  bool pressed;
  board::BoardKeyRecord record;
  friend bool operator==(const KeyCall&, const KeyCall&) = default;
};

class BoardSurfaceTest : public testing::WidgetTest {
 protected:
  // The base SetUp has to run first, because show() lays the tree out with the context of the
  // renderer created there.
  void SetUp() override {
    WidgetTest::SetUp();
    show(surface(), {400, 300});
  }
  // The surface at (50, 40), 300 × 200, inside a larger window.
  ui::Element surface() {
    BoardSurfaceLinks links;
    // The links capture the fixture and read its fields when they are called, so a test can change
    // editing, table or popup between events without building the tree again.
    links.pointer = [this](std::uint8_t phase, float x, float y, std::uint16_t button, std::uint16_t buttons,
                           std::optional<std::uint32_t>) { pointer.push_back({phase, x, y, button, buttons}); };
    links.wheel = [this](const BoardWheel& w) { wheels.push_back(w); };
    links.key = [this](bool pressed, const board::BoardKeyRecord& r) { keys.push_back({pressed, r}); };
    links.text_editing = [this] { return editing; };
    links.table_selected = [this] { return table; };
    links.popup_open = [this] { return popup; };
    links.modifiers = [this](board::BoardModifiers m) { modifiers = m; };
    links.current_modifiers = [this] { return modifiers; };
    links.cursor = [this] { return cursor; };
    links.primitive = [] { return nullptr; };
    // The padding runs top, right, bottom, left: 40 from the top and 50 from the left put the
    // surface at (50, 40).
    return ui::container(ui::container(board_surface(std::move(links)))
                             .width(ui::Fixed(300))
                             .height(ui::Fixed(200)))
        .padding({40, 0, 0, 50});
  }
  // The code is the physical key and the key is what the layout makes of it. Tests set them apart
  // to imitate other layouts.
  static ui::KeyPressed press(ui::Code code, ui::Key key, std::string text = {}, ui::Modifiers mods = {}) {
    return ui::KeyPressed{code, std::move(key), mods, std::move(text), false};
  }
  // A character key has no name and a named key has no character, so exactly one half of ui::Key
  // is filled.
  static ui::Key character(std::string c) { return ui::Key{ui::Named::None, std::move(c)}; }
  static ui::Key named(ui::Named n) { return ui::Key{n, {}}; }

  // The links append to these three vectors in the order of the calls. Tests clear them between
  // steps so that earlier records don't count.
  std::vector<PointerCall> pointer;
  std::vector<BoardWheel> wheels;
  std::vector<KeyCall> keys;
  // Written by the modifiers link and read back by current_modifiers, so a test can set it
  // directly to imitate a held key.
  board::BoardModifiers modifiers;
  core::Cursor cursor;
  bool editing = false;
  bool table = false;
  bool popup = false;
};

TEST_F(BoardSurfaceTest, ButtonsCarryBrowserCodesAndTheHeldMask) {
  const ui::Point at{150, 140};  // (100, 100) inside the surface
  // The move sends no message; the one counted here comes from the press.
  EXPECT_EQ(send({ui::MouseMoved{at}, ui::MousePressed{ui::MouseButton::Right, at}}).size(), 1u);
  // The press and release of the Other button leave no pointer record, so these four events add
  // only two.
  send({ui::MousePressed{ui::MouseButton::Left, at}, ui::MousePressed{ui::MouseButton::Other, at},
        ui::MouseReleased{ui::MouseButton::Right, at}, ui::MouseReleased{ui::MouseButton::Other, at}});
  // The button code and its mask bit differ: left is code 0 with bit 1, right is code 2 with bit
  // 2. With both held the mask is 3, and a release reports the mask after the button is gone, here
  // 1.
  const std::vector<PointerCall> expected{{board::kPointerMove, 100, 100, board::kNoButton, 0},
                                          {board::kPointerDown, 100, 100, 2, 2},
                                          {board::kPointerDown, 100, 100, 0, 3},
                                          {board::kPointerUp, 100, 100, 2, 1}};
  EXPECT_EQ(pointer, expected);
  // A press sends the close of an open tool group.
  pointer.clear();
  // Left is still held from the first half of the test, so the middle button's bit 4 joins its 1
  // and the mask is 5.
  const auto sent = send({ui::MousePressed{ui::MouseButton::Middle, at}});
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].is<Message::CloseToolGroup>());
  EXPECT_EQ(pointer, (std::vector<PointerCall>{{board::kPointerDown, 100, 100, 1, 5}}));
}

TEST_F(BoardSurfaceTest, APressOutsideIsNotRecordedButADragEndsOutside) {
  const ui::Point outside{20, 20};
  // Moves are reported outside the surface as well, with negative coordinates: 20 - 50 = -30 and
  // 20 - 40 = -20. The press at the same point is not.
  send({ui::MouseMoved{outside}, ui::MousePressed{ui::MouseButton::Left, outside}});
  EXPECT_EQ(pointer, (std::vector<PointerCall>{{board::kPointerMove, -30, -20, board::kNoButton, 0}}));
  pointer.clear();
  const ui::Point inside{100, 100};
  // The drag starts inside and ends at (390, 290), which is (340, 250) from the surface's corner
  // and so beyond its 300 × 200. Both the move and the release must still arrive, or the board
  // would keep a button held.
  send({ui::MouseMoved{inside}, ui::MousePressed{ui::MouseButton::Left, inside}, ui::MouseMoved{{390, 290}},
        ui::MouseReleased{ui::MouseButton::Left, {390, 290}}});
  // The move during the drag has no button of its own but keeps mask 1; the release names button 0
  // and leaves mask 0.
  const std::vector<PointerCall> expected{{board::kPointerMove, 50, 60, board::kNoButton, 0},
                                          {board::kPointerDown, 50, 60, 0, 1},
                                          {board::kPointerMove, 340, 250, board::kNoButton, 1},
                                          {board::kPointerUp, 340, 250, 0, 0}};
  EXPECT_EQ(pointer, expected);
}

TEST_F(BoardSurfaceTest, WheelStepsBecomePixelsInsideOnly) {
  // Set directly instead of by a ModifiersChanged event; the wheel record takes its modifiers from
  // the current_modifiers link.
  modifiers = {.ctrl = true};
  // Wheel events have no position, so the preceding move decides where they land. The last one
  // follows a move to (10, 10), outside the surface, and must leave no record.
  send({ui::MouseMoved{{150, 140}}, ui::WheelScrolled{ui::WheelScrolled::Unit::Lines, 0, 1},
        ui::WheelScrolled{ui::WheelScrolled::Unit::Pixels, 2, 3}, ui::MouseMoved{{10, 10}},
        ui::WheelScrolled{ui::WheelScrolled::Unit::Lines, 0, 1}});
  ASSERT_EQ(wheels.size(), 2u);
  EXPECT_EQ(wheels[0].delta_x, 0.0f);
  // One line is 40 pixels and the sign is turned round: 1 line becomes -40. Pixel units only
  // change sign, so (2, 3) becomes (-2, -3).
  EXPECT_EQ(wheels[0].delta_y, -40.0f);
  EXPECT_EQ(wheels[0].x, 100.0f);
  EXPECT_TRUE(wheels[0].modifiers.ctrl);
  EXPECT_EQ(wheels[1].delta_x, -2.0f);
  EXPECT_EQ(wheels[1].delta_y, -3.0f);
}

TEST_F(BoardSurfaceTest, ModifierChangesAreStored) {
  // Control is the one flag left off, so a mix-up with one of the others would show in the
  // comparison.
  send({ui::ModifiersChanged{{.shift = true, .control = false, .alt = true, .logo = true}}});
  EXPECT_EQ(modifiers, (board::BoardModifiers{.ctrl = false, .shift = true, .alt = true, .logo = true}));
}

TEST_F(BoardSurfaceTest, ShortcutsGoByThePhysicalKeyAndTheEditingState) {
  const ui::Modifiers ctrl{.control = true};
  const ui::Modifiers ctrl_shift{.shift = true, .control = true};
  // No message means that the surface publishes nothing. The flag handed_on tells whether the key
  // link gets a record; a case may expect neither, as for F5.
  struct Case {
    const char* what;
    ui::KeyPressed key;
    bool editing, table;
    std::optional<Message::Kind> message;
    bool handed_on;
  };
  using K = Message::Kind;
  // The Russian layout case types "я" on the physical Z key and must still undo. Editing or a
  // selected table turns copy and paste into their native text forms or hands keys on, while
  // Delete and ArrowLeft are handed on in either state. In a table a printable letter is passed on
  // but the control character 0x7F is not.
  const std::vector<Case> cases{
      {"Ctrl+Z on a Russian layout", press(ui::Code::KeyZ, character("я"), {}, ctrl), false, false, K::Undo, false},
      {"Ctrl+Shift+Z", press(ui::Code::KeyZ, character("Z"), {}, ctrl_shift), false, false, K::Redo, false},
      {"Ctrl+Y", press(ui::Code::KeyY, character("y"), {}, ctrl), false, false, K::Redo, false},
      {"Ctrl+C", press(ui::Code::KeyC, character("c"), {}, ctrl), false, false, K::CopySelection, false},
      {"Ctrl+C editing", press(ui::Code::KeyC, character("c"), {}, ctrl), true, false, K::NativeTextCopy, false},
      {"Ctrl+X editing", press(ui::Code::KeyX, character("x"), {}, ctrl), true, false, K::NativeTextCut, false},
      {"Ctrl+X", press(ui::Code::KeyX, character("x"), {}, ctrl), false, false, std::nullopt, false},
      {"Ctrl+V", press(ui::Code::KeyV, character("v"), {}, ctrl), false, false, K::PasteRequested, false},
      {"Ctrl+V in a table", press(ui::Code::KeyV, character("v"), {}, ctrl), false, true,
       K::NativeTextPasteRequested, false},
      {"Ctrl+V editing", press(ui::Code::KeyV, character("v"), {}, ctrl), true, false, K::NativeTextPasteRequested,
       false},
      {"Ctrl+A editing", press(ui::Code::KeyA, character("a"), {}, ctrl), true, false, std::nullopt, true},
      {"Escape", press(ui::Code::Escape, named(ui::Named::Escape)), false, false, K::EscapePressed, false},
      {"Ctrl+Escape", press(ui::Code::Escape, named(ui::Named::Escape), {}, ctrl), false, false, K::EscapePressed,
       false},
      {"Escape editing", press(ui::Code::Escape, named(ui::Named::Escape)), true, false, std::nullopt, true},
      {"a letter", press(ui::Code::KeyQ, character("q"), "q"), false, false, std::nullopt, false},
      {"a letter in a table", press(ui::Code::KeyQ, character("q"), "q"), false, true, std::nullopt, true},
      {"a control character in a table", press(ui::Code::Unidentified, character("\x7f")), false, true, std::nullopt,
       false},
      {"Enter in a table", press(ui::Code::Enter, named(ui::Named::Enter)), false, true, std::nullopt, true},
      {"Enter", press(ui::Code::Enter, named(ui::Named::Enter)), false, false, std::nullopt, false},
      {"Delete", press(ui::Code::Delete, named(ui::Named::Delete)), false, false, std::nullopt, true},
      {"ArrowLeft", press(ui::Code::ArrowLeft, named(ui::Named::ArrowLeft)), false, false, std::nullopt, true},
      {"F5", press(ui::Code::F5, named(ui::Named::F5)), false, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    // The state must be in place before send(), since the links read it while the event is
    // handled.
    editing = c.editing;
    table = c.table;
    keys.clear();
    const auto sent = send({c.key});
    // Fatal, because sent[0] below needs the message to exist. The label names the failing case.
    ASSERT_EQ(sent.size(), c.message ? 1u : 0u) << c.what;
    if (c.message) {
      EXPECT_EQ(sent[0].kind(), *c.message) << c.what;
    }
    EXPECT_EQ(keys.size(), c.handed_on ? 1u : 0u) << c.what;
  }
}

// With a popup open over the board, Escape is the application's, also in a text edit: it closes
// the popup, and the edit (or the tool) gets the next Escape.
TEST_F(BoardSurfaceTest, EscapeWithAPopupOpenIsTheApplicationsEvenInATextEdit) {
  // The popup rule is checked both with and without a text edit, because without a popup the two
  // cases part ways.
  for (const bool in_text : {false, true}) {
    editing = in_text;
    popup = true;
    keys.clear();
    auto sent = send({press(ui::Code::Escape, named(ui::Named::Escape))});
    ASSERT_EQ(sent.size(), 1u) << in_text;
    EXPECT_EQ(sent[0].kind(), Message::Kind::EscapePressed) << in_text;
    EXPECT_TRUE(keys.empty()) << in_text;
    // The test plays the application's part here: EscapePressed is only collected, so nothing else
    // closes the popup.
    popup = false;
    sent = send({press(ui::Code::Escape, named(ui::Named::Escape))});
    // Without an edit the second Escape is published again as EscapePressed; in an edit it goes to
    // the key link instead and sends no message.
    EXPECT_EQ(sent.size(), in_text ? 0u : 1u) << in_text;
    // The records were last cleared before the first Escape, so this count covers both presses.
    EXPECT_EQ(keys.size(), in_text ? 1u : 0u) << "the second Escape reaches the edit";
  }
}

// The Escape the surface publishes it captures, so that the window's filter of uncaptured
// Escapes sends no second one; the keys it leaves stay uncaptured.
TEST_F(BoardSurfaceTest, ThePublishedEscapeIsCaptured) {
  // Calls the interface directly because send() returns only the messages and drops the statuses.
  // One event goes in, so its status is at index 0.
  const auto status = [&](ui::KeyPressed key) { return interface.handle_events({key}, context()).statuses.at(0); };
  EXPECT_EQ(status(press(ui::Code::Escape, named(ui::Named::Escape))), ui::EventStatus::Captured);
  // Popup and editing together: the popup wins, so the Escape is published and captured even
  // during an edit.
  popup = true;
  editing = true;
  EXPECT_EQ(status(press(ui::Code::Escape, named(ui::Named::Escape))), ui::EventStatus::Captured);
  // With the state reset, a plain letter is neither published nor handed on, and so it stays
  // Ignored.
  popup = false;
  editing = false;
  EXPECT_EQ(status(press(ui::Code::KeyQ, character("q"), "q")), ui::EventStatus::Ignored);
}

TEST_F(BoardSurfaceTest, KeyRecordsAndReleases) {
  table = true;
  // Five events give three records. In a table both presses arrive with their text, the release of
  // Q leaves nothing, and of the two Backspace releases, which differ only in Ctrl, one is
  // recorded.
  send({press(ui::Code::Space, named(ui::Named::Space), " "), press(ui::Code::KeyQ, character("й"), "й"),
        ui::KeyReleased{ui::Code::KeyQ, character("й"), {}}, ui::KeyReleased{ui::Code::Backspace,
                                                                              named(ui::Named::Backspace), {}},
        ui::KeyReleased{ui::Code::Backspace, named(ui::Named::Backspace), {.control = true}}});
  // Each record holds the physical code, the key and the text. The named Space key is recorded as
  // " ", and й keeps the code KeyQ. Releases have no text, which is nullopt and not an empty
  // string.
  const std::vector<KeyCall> expected{{true, {"Space", " ", " "}},
                                      {true, {"KeyQ", "й", "й"}},
                                      {false, {"Backspace", "Backspace", std::nullopt}}};
  EXPECT_EQ(keys, expected);
  // While editing every release goes on, without text.
  editing = true;
  keys.clear();
  // A letter released with Ctrl held is recorded here, although in a table without an edit the
  // same letter's release was not.
  send({ui::KeyReleased{ui::Code::KeyQ, character("й"), {.control = true}}});
  EXPECT_EQ(keys, (std::vector<KeyCall>{{false, {"KeyQ", "й", std::nullopt}}}));
}

TEST(BoardSurfaceKeys, CodeNamesComeFromThePhysicalKeyElseTheFirstCharacter) {
  struct Case {
    ui::Code code;
    ui::Named named;
    const char* character;
    const char* name;  // none: nullptr
  };
  // A known physical code wins over the character: KeyZ with "я" stays KeyZ. For an unidentified
  // code the first character decides, regardless of case, so "q" and "Q" both give KeyQ and "5"
  // gives Digit5. "ж" and Enter have no name.
  const std::vector<Case> cases{
      {ui::Code::KeyZ, ui::Named::None, "я", "KeyZ"},
      {ui::Code::Digit7, ui::Named::None, "?", "Digit7"},
      {ui::Code::Unidentified, ui::Named::None, "q", "KeyQ"},
      {ui::Code::Unidentified, ui::Named::None, "Q", "KeyQ"},
      {ui::Code::Unidentified, ui::Named::None, "5", "Digit5"},
      {ui::Code::Unidentified, ui::Named::None, "ж", nullptr},
      {ui::Code::Enter, ui::Named::Enter, "", nullptr},
  };
  for (const Case& c : cases) {
    const auto name = key_code_name(c.code, ui::Key{c.named, c.character});
    EXPECT_EQ(name, c.name ? std::optional<std::string>(c.name) : std::nullopt) << c.character;
  }
  // Home fills both code and key with its name, while F3 leaves both empty. Empty text is stored
  // as no text at all.
  EXPECT_EQ(board_key_record(ui::Code::Home, {ui::Named::Home, ""}, ""), (board::BoardKeyRecord{"Home", "Home", {}}));
  EXPECT_EQ(board_key_record(ui::Code::F3, {ui::Named::F3, ""}, ""), (board::BoardKeyRecord{"", "", {}}));
  // Without a code name the character still reaches the key field, so the record isn't empty.
  EXPECT_EQ(board_key_record(ui::Code::Unidentified, {ui::Named::None, "ж"}, ""),
            (board::BoardKeyRecord{"", "ж", {}}));
}

TEST(BoardSurfaceCursor, TheHostsCursorNamesMapToShapes) {
  using K = core::CursorKind;
  using I = ui::Interaction;
  // A default cursor and a custom CSS cursor both fall back to Idle. Each named kind needs its own
  // shape, so a kind added to the table belongs here too.
  const std::vector<std::pair<core::Cursor, I>> cases{
      {core::Cursor{}, I::Idle},
      {core::Cursor::custom_css("url(pen.png)"), I::Idle},
      {core::Cursor::named(K::pointer), I::Pointer},
      {core::Cursor::named(K::crosshair), I::Crosshair},
      {core::Cursor::named(K::move), I::Move},
      {core::Cursor::named(K::grab), I::Grab},
      {core::Cursor::named(K::grabbing), I::Grabbing},
      {core::Cursor::named(K::ew_resize), I::ResizeHorizontal},
      {core::Cursor::named(K::ns_resize), I::ResizeVertical},
      {core::Cursor::named(K::nesw_resize), I::ResizeDiagonalNesw},
      {core::Cursor::named(K::nwse_resize), I::ResizeDiagonalNwse},
      {core::Cursor::named(K::text), I::Text},
      {core::Cursor::named(K::not_allowed), I::NotAllowed},
  };
  for (const auto& [cursor, shape] : cases) EXPECT_EQ(board_cursor_interaction(cursor), shape) << int(cursor.kind);
}

}  // namespace
}  // namespace tarvel::desktop::widgets
