#pragma once
// The board canvas in the widget tree: a shader widget whose primitive runs the board frame
// and blits its image, and whose event handling turns pointer, wheel and key events into
// board input, or into the few application messages the canvas owns (undo, redo, copy,
// paste, escape).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tarvel/core/tools/cursor.hpp"
#include "tarvel/desktop/board/controls.hpp"
#include "tarvel/ui/event.hpp"
#include "tarvel/ui/render/draw_list.hpp"
#include "tarvel/ui/widget.hpp"

namespace tarvel::desktop::widgets {

// Mouse buttons in the browser's codes and held-mask bits; none for the other buttons.
struct BoardButton {
  std::uint16_t code = 0;
  std::uint16_t mask = 0;
};
std::optional<BoardButton> board_button(ui::MouseButton button);

// A wheel step in pixels as the canvas host takes it.
struct BoardWheel {
  float x = 0, y = 0, delta_x = 0, delta_y = 0;
  board::BoardModifiers modifiers;
};
// Lines times −40, pixels negated.
BoardWheel board_wheel(const ui::WheelScrolled& wheel, float x, float y, board::BoardModifiers modifiers);

// "KeyA" … "KeyZ", "Digit0" … "Digit9" by the physical key whatever the layout, else by the
// first character of the logical key; none otherwise.
std::optional<std::string> key_code_name(ui::Code code, const ui::Key& key);
// The record the board controls take for a key; `text` is what the key typed.
board::BoardKeyRecord board_key_record(ui::Code code, const ui::Key& key, const std::string& text);

ui::Interaction board_cursor_interaction(const core::Cursor& cursor);

// What the surface reaches of the board session; `board_session_links` is the program's.
struct BoardSurfaceLinks {
  // `made_ms`: the windowing system's time of a press (see board::count_left_press).
  std::function<void(std::uint8_t phase, float x, float y, std::uint16_t button, std::uint16_t buttons,
                     std::optional<std::uint32_t> made_ms)>
      pointer;
  std::function<void(const BoardWheel&)> wheel;
  std::function<void(bool pressed, const board::BoardKeyRecord&)> key;
  std::function<bool()> text_editing;
  std::function<bool()> table_selected;
  // A popup over the board is open: Escape is the application's (it closes the popup), also
  // while a text is edited. Unset: none is.
  std::function<bool()> popup_open;
  std::function<void(board::BoardModifiers)> modifiers;
  std::function<board::BoardModifiers()> current_modifiers;
  std::function<core::Cursor()> cursor;
  std::function<std::shared_ptr<ui::Primitive>()> primitive;
  // Called with the widget's rectangle on every draw, so native surfaces over the board (web
  // embeds) follow their element and are cut to the board.
  std::function<void(float x, float y, float width, float height)> placed;
};
BoardSurfaceLinks board_session_links();

// Fills the space it is given.
ui::Element board_surface(BoardSurfaceLinks links = board_session_links());

// The playing video's current frame, drawn into the widget's rectangle; it takes no input.
ui::Element video_surface(float width, float height);

}  // namespace tarvel::desktop::widgets
