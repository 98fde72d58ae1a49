/*
 * Connects the board to the widget tree: input events become calls through BoardSurfaceLinks or
 * published application messages, and each draw fetches a primitive through the same links.
 * Pointer and wheel positions are made relative to the widget first, and the held buttons live in
 * the widget's state because the program object is const while handling events. Keys are sorted by
 * what is going on, such as an open popup, text editing or a selected table. board_session_links
 * ties the links to the running board, while a caller may pass its own set.
 */
#include "tarvel/desktop/widgets/board_surface.hpp"

#include <utility>

#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/input_bridge.hpp"
#include "tarvel/desktop/board/render_pump.hpp"
#include "tarvel/desktop/media/video_primitive.hpp"
#include "tarvel/desktop/platform/native_webview.hpp"
#include "tarvel/desktop/state/message.hpp"
#include "tarvel/ui/widgets/picture.hpp"

namespace tarvel::desktop::widgets {

namespace {

// The held buttons as a mask: a press inside the widget adds a bit, a release anywhere removes it.
struct SurfaceState : ui::WidgetState {
  std::uint16_t buttons = 0;
};

// These keys reach the board even with no text edited and no table selected; other plain keys do
// not.
bool is_edit_key(ui::Named named) {
  switch (named) {
    case ui::Named::ArrowDown:
    case ui::Named::ArrowLeft:
    case ui::Named::ArrowRight:
    case ui::Named::ArrowUp:
    case ui::Named::Backspace:
    case ui::Named::Delete: return true;
    default: return false;
  }
}

// The one Unicode scalar value of a UTF-8 text; none for zero or several.
std::optional<char32_t> single_character(const std::string& s) {
  if (s.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(s[0]);
  // The lead byte's top bits give the length: 0 is one byte, 110 two, 1110 three, 11110 four.
  // Anything else, such as a stray continuation byte, gives 0 and is refused.
  std::size_t len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  // The text must be exactly as long as its first character, so a letter followed by a combining
  // mark is refused too.
  if (len == 0 || s.size() != len) return std::nullopt;
  char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b >> 6) != 0x2) return std::nullopt;
    // Each continuation byte adds six bits. For C3 A9 the lead leaves 3, and 3 << 6 | 0x29 is
    // 0xE9, "é".
    c = (c << 6) | (b & 0x3F);
  }
  return c;
}

// Leaves out the control characters below 0x20 and those from 0x7F to 0x9F, which some keys
// deliver as their text.
bool printable(char32_t c) { return c >= 0x20 && !(c >= 0x7F && c <= 0x9F); }

// The placed, primitive, cursor and popup_open links may be unset and are tested before use. The
// others are called directly, so they must be set: an empty std::function throws when called.
class BoardSurfaceProgram final : public ui::ShaderProgram {
 public:
  explicit BoardSurfaceProgram(BoardSurfaceLinks links) : links_(std::move(links)) {}

  std::unique_ptr<ui::WidgetState> make_state() const override { return std::make_unique<SurfaceState>(); }

  std::shared_ptr<ui::Primitive> primitive(const ui::WidgetState&, ui::Rect bounds) const override {
    // Reported before the primitive is made, so surfaces laid over the board learn the rectangle
    // of this same draw.
    if (links_.placed) links_.placed(bounds.x, bounds.y, bounds.width, bounds.height);
    return links_.primitive ? links_.primitive() : nullptr;
  }

  ui::EventStatus on_event(ui::WidgetState& raw, const ui::Event& event, ui::Rect bounds, ui::Cursor cursor,
                           ui::Shell& shell) const override {
    // Holds because make_state creates nothing but SurfaceState for this program.
    auto& state = static_cast<SurfaceState&>(raw);
    const auto local = [&](ui::Point p) { return std::pair{p.x - bounds.x, p.y - bounds.y}; };
    // Passed on wherever the cursor is, so that the board's modifiers are right when a later wheel
    // step asks for them.
    if (const auto* m = std::get_if<ui::ModifiersChanged>(&event)) {
      links_.modifiers({m->modifiers.control, m->modifiers.shift, m->modifiers.alt, m->modifiers.logo});
      return ui::EventStatus::Ignored;
    }
    if (const auto* key = std::get_if<ui::KeyPressed>(&event)) return key_pressed(*key, shell);
    if (const auto* key = std::get_if<ui::KeyReleased>(&event)) return key_released(*key, shell);
    if (std::holds_alternative<ui::MouseMoved>(event)) {
      // There is no test against the bounds: a drag that leaves the widget goes on, with
      // coordinates that may be negative or beyond its size.
      if (!cursor) return ui::EventStatus::Ignored;
      const auto [x, y] = local(*cursor);
      links_.pointer(board::kPointerMove, x, y, board::kNoButton, state.buttons, std::nullopt);
      shell.request_redraw();
      return ui::EventStatus::Ignored;
    }
    if (const auto* press = std::get_if<ui::MousePressed>(&event)) {
      const auto button = board_button(press->button);
      if (!button || !cursor || !bounds.contains(*cursor)) return ui::EventStatus::Ignored;
      // The mask changes before the board is told, so a press already includes its own button and
      // a release no longer does. Left then right gives 1, then 3; releasing left leaves 2.
      state.buttons |= button->mask;
      const auto [x, y] = local(*cursor);
      links_.pointer(board::kPointerDown, x, y, button->code, state.buttons, press->time_ms);
      shell.publish(Message(Message::CloseToolGroup{}));
      return ui::EventStatus::Ignored;
    }
    if (const auto* release = std::get_if<ui::MouseReleased>(&event)) {
      const auto button = board_button(release->button);
      if (!button) return ui::EventStatus::Ignored;
      // Cleared before the cursor is tested, so a release with no known position does not leave
      // the button held in later moves. The bounds are not tested either, so a drag can end
      // outside the widget.
      state.buttons &= static_cast<std::uint16_t>(~button->mask);
      if (!cursor) return ui::EventStatus::Ignored;
      const auto [x, y] = local(*cursor);
      links_.pointer(board::kPointerUp, x, y, button->code, state.buttons, std::nullopt);
      shell.request_redraw();
      return ui::EventStatus::Ignored;
    }
    if (const auto* wheel = std::get_if<ui::WheelScrolled>(&event)) {
      if (!cursor || !bounds.contains(*cursor)) return ui::EventStatus::Ignored;
      const auto [x, y] = local(*cursor);
      // The modifiers are taken from the link, which answers with what the ModifiersChanged branch
      // last passed on when the board's own links are used.
      links_.wheel(board_wheel(*wheel, x, y, links_.current_modifiers()));
      shell.request_redraw();
      return ui::EventStatus::Ignored;
    }
    return ui::EventStatus::Ignored;
  }

  ui::Interaction interaction(const ui::WidgetState&, ui::Rect, ui::Cursor) const override {
    return board_cursor_interaction(links_.cursor ? links_.cursor() : core::Cursor{});
  }

 private:
  // Captured tells the widget tree that the key is used up, unlike the pointer events, which are
  // reported as ignored even after the board took them.
  ui::EventStatus hand_on(bool pressed, board::BoardKeyRecord record, ui::Shell& shell) const {
    links_.key(pressed, record);
    shell.request_redraw();
    return ui::EventStatus::Captured;
  }

  // The order of the tests decides who gets a key: Escape for an open popup, then the text editor,
  // then Escape in general, Ctrl shortcuts, edit keys and last the keys typed into a selected
  // table.
  ui::EventStatus key_pressed(const ui::KeyPressed& key, ui::Shell& shell) const {
    const bool ctrl = key.modifiers.control;
    // Taken from the physical key where it is a letter or digit, so Ctrl+Z works on a layout whose
    // key there types another letter.
    const auto code = key_code_name(key.code, key.key);
    auto publish = [&](Message m) {
      shell.publish(std::move(m));
      return ui::EventStatus::Ignored;
    };
    // Escape is captured once published: the window's own Escape (for the screens without a
    // board) must not send it again.
    const auto escape = [&] {
      shell.publish(Message(Message::EscapePressed{}));
      return ui::EventStatus::Captured;
    };
    if (key.key.named == ui::Named::Escape && links_.popup_open && links_.popup_open()) return escape();
    // While a text is edited, everything but the three clipboard shortcuts goes to the board,
    // including Escape and the other Ctrl combinations.
    if (links_.text_editing()) {
      if (ctrl && code == "KeyC") return publish(Message::NativeTextCopy{});
      if (ctrl && code == "KeyX") return publish(Message::NativeTextCut{});
      if (ctrl && code == "KeyV") return publish(Message::NativeTextPasteRequested{});
      return hand_on(true, board_key_record(key.code, key.key, key.text), shell);
    }
    if (key.key.named == ui::Named::Escape) return escape();
    if (ctrl) {
      if (code == "KeyZ") return key.modifiers.shift ? publish(Message::Redo{}) : publish(Message::Undo{});
      if (code == "KeyY") return publish(Message::Redo{});
      if (code == "KeyC") return publish(Message::CopySelection{});
      if (code == "KeyV") {
        // A selected table takes the clipboard through the text paste message; otherwise the paste
        // is meant for the board itself.
        if (links_.table_selected()) return publish(Message::NativeTextPasteRequested{});
        return publish(Message::PasteRequested{});
      }
      // Other Ctrl combinations stop here, so Ctrl+Backspace does not reach the edit keys below.
      return ui::EventStatus::Ignored;
    }
    if (is_edit_key(key.key.named)) return hand_on(true, board_key_record(key.code, key.key, {}), shell);
    if (!links_.table_selected()) return ui::EventStatus::Ignored;
    // Enter and Space arrive as named keys and would fail the character test below, so they are
    // let through separately.
    if (key.key.named == ui::Named::Enter || key.key.named == ui::Named::Space)
      return hand_on(true, board_key_record(key.code, key.key, key.text), shell);
    if (key.key.named == ui::Named::None) {
      // The typed text comes first because it reflects layout and Shift; the logical key's
      // character stands in when there is none. Input of several characters is not passed on.
      const auto c = single_character(key.text.empty() ? key.key.character : key.text);
      if (c && printable(*c)) return hand_on(true, board_key_record(key.code, key.key, key.text), shell);
    }
    return ui::EventStatus::Ignored;
  }

  // Outside text editing, releases are handed on for edit keys alone, so characters typed into a
  // table arrive as presses without a matching release.
  ui::EventStatus key_released(const ui::KeyReleased& key, ui::Shell& shell) const {
    if (links_.text_editing()) return hand_on(false, board_key_record(key.code, key.key, {}), shell);
    if (key.modifiers.control || !is_edit_key(key.key.named)) return ui::EventStatus::Ignored;
    return hand_on(false, board_key_record(key.code, key.key, {}), shell);
  }

  BoardSurfaceLinks links_;
};

class VideoSurfaceProgram final : public ui::ShaderProgram {
 public:
  std::shared_ptr<ui::Primitive> primitive(const ui::WidgetState&, ui::Rect) const override {
    return std::make_shared<media::VideoPrimitive>();
  }
};

}  // namespace

// The mask does not follow from the code: middle is code 1 with mask 4, right is code 2 with mask
// 2.
std::optional<BoardButton> board_button(ui::MouseButton button) {
  switch (button) {
    case ui::MouseButton::Left: return BoardButton{0, 1};
    case ui::MouseButton::Middle: return BoardButton{1, 4};
    case ui::MouseButton::Right: return BoardButton{2, 2};
    default: return std::nullopt;
  }
}

// Both units flip the sign. One line of y = 1 becomes -40, and 12 pixels become -12.
BoardWheel board_wheel(const ui::WheelScrolled& wheel, float x, float y, board::BoardModifiers modifiers) {
  const float factor = wheel.unit == ui::WheelScrolled::Unit::Lines ? -40.0f : -1.0f;
  return BoardWheel{x, y, wheel.x * factor, wheel.y * factor, modifiers};
}

std::optional<std::string> key_code_name(ui::Code code, const ui::Key& key) {
  const auto c = static_cast<std::uint16_t>(code);
  const auto a = static_cast<std::uint16_t>(ui::Code::KeyA);
  const auto z = static_cast<std::uint16_t>(ui::Code::KeyZ);
  const auto d0 = static_cast<std::uint16_t>(ui::Code::Digit0);
  const auto d9 = static_cast<std::uint16_t>(ui::Code::Digit9);
  // Counts from KeyA, so this relies on the enum listing the letters in a row: KeyA + 2 gives
  // "KeyC". The digits below work the same way.
  if (c >= a && c <= z) return "Key" + std::string(1, char('A' + (c - a)));
  if (c >= d0 && c <= d9) return "Digit" + std::string(1, char('0' + (c - d0)));
  if (key.named != ui::Named::None || key.character.empty()) return std::nullopt;
  // One byte is enough: only ASCII letters and digits are accepted, and the lead byte of a longer
  // UTF-8 character matches none of the ranges.
  const char first = key.character[0];
  if (first >= 'a' && first <= 'z') return "Key" + std::string(1, char(first - 'a' + 'A'));
  if (first >= 'A' && first <= 'Z') return "Key" + std::string(1, first);
  if (first >= '0' && first <= '9') return "Digit" + std::string(1, first);
  return std::nullopt;
}

board::BoardKeyRecord board_key_record(ui::Code code, const ui::Key& key, const std::string& text) {
  board::BoardKeyRecord record;
  if (!text.empty()) record.text = text;
  auto both = [&](std::string name) {
    record.code = name;
    record.key = std::move(name);
    return record;
  };
  switch (key.named) {
    case ui::Named::None: break;
    case ui::Named::Enter: return both("Enter");
    case ui::Named::Tab: return both("Tab");
    // Handled apart from the others because its key is the space character itself while its code
    // is the word.
    case ui::Named::Space:
      record.code = "Space";
      record.key = " ";
      return record;
    case ui::Named::ArrowDown: return both("ArrowDown");
    case ui::Named::ArrowLeft: return both("ArrowLeft");
    case ui::Named::ArrowRight: return both("ArrowRight");
    case ui::Named::ArrowUp: return both("ArrowUp");
    case ui::Named::End: return both("End");
    case ui::Named::Home: return both("Home");
    case ui::Named::Backspace: return both("Backspace");
    case ui::Named::Delete: return both("Delete");
    case ui::Named::Escape: return both("Escape");
    // Named keys without a case get empty names, yet the record keeps any text set above.
    default: return both("");
  }
  // The key follows what was typed while the code follows the physical key, so the two may name
  // different letters. The code is empty for punctuation and other keys that are neither letter
  // nor digit.
  record.key = text.empty() ? key.character : text;
  record.code = key_code_name(code, key).value_or("");
  return record;
}

ui::Interaction board_cursor_interaction(const core::Cursor& cursor) {
  using K = core::CursorKind;
  switch (cursor.kind) {
    case K::pointer: return ui::Interaction::Pointer;
    case K::crosshair: return ui::Interaction::Crosshair;
    case K::move: return ui::Interaction::Move;
    case K::grab: return ui::Interaction::Grab;
    case K::grabbing: return ui::Interaction::Grabbing;
    case K::ew_resize: return ui::Interaction::ResizeHorizontal;
    case K::ns_resize: return ui::Interaction::ResizeVertical;
    case K::nesw_resize: return ui::Interaction::ResizeDiagonalNesw;
    case K::nwse_resize: return ui::Interaction::ResizeDiagonalNwse;
    case K::text: return ui::Interaction::Text;
    case K::not_allowed: return ui::Interaction::NotAllowed;
    default: return ui::Interaction::Idle;
  }
}

// Binds the links to the functions of the board module and leaves popup_open unset, which counts
// as no popup; a caller can fill it in on the returned value.
BoardSurfaceLinks board_session_links() {
  BoardSurfaceLinks links;
  links.pointer = board::board_controls_pointer;
  links.wheel = [](const BoardWheel& w) {
    board::board_input_bridge(renderer::WheelInput{w.x, w.y, w.delta_x, w.delta_y, w.modifiers.ctrl,
                                                   w.modifiers.shift, w.modifiers.alt, w.modifiers.logo});
  };
  links.key = board::handle_board_key;
  links.text_editing = board::board_text_editing;
  links.table_selected = board::board_in_table;
  links.modifiers = board::set_board_modifiers;
  links.current_modifiers = board::board_modifiers;
  links.cursor = [] {
    const auto shared = board::current_board_shared();
    // With no board open there is no shared state to ask, so the default cursor is used.
    return shared ? shared->requested_cursor : core::Cursor{};
  };
  links.primitive = [] { return std::make_shared<board::BoardPrimitive>(); };
  links.placed = platform::place_surface_over_board;
  return links;
}

ui::Element board_surface(BoardSurfaceLinks links) {
  return ui::shader(std::make_shared<BoardSurfaceProgram>(std::move(links))).width(ui::Fill).height(ui::Fill);
}

ui::Element video_surface(float width, float height) {
  return ui::shader(std::make_shared<VideoSurfaceProgram>()).width(ui::Fixed(width)).height(ui::Fixed(height));
}

}  // namespace tarvel::desktop::widgets
