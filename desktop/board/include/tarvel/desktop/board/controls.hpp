#pragma once
// Between the board surface widget and the active board's canvas host: pointer and key
// events become the host's input records, left presses are counted into clicks, a camera
// move ends following, and tool switches reach the host.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tarvel::desktop::board {

// The keyboard modifiers as the board surface last saw them (process-wide, behind a mutex).
struct BoardModifiers {
  bool ctrl = false, shift = false, alt = false, logo = false;
  friend bool operator==(const BoardModifiers&, const BoardModifiers&) = default;
};
BoardModifiers board_modifiers();
void set_board_modifiers(BoardModifiers modifiers);

// The time (`now_ms`) of the latest pointer or key event on the board; none before the first.
std::optional<double> last_board_input_ms();

// Left presses closer than this in space (on each axis) and time count as one click more.
inline constexpr float kClickSlopPx = 6.0f;
inline constexpr double kClickIntervalMs = 450.0;

inline constexpr std::uint16_t kNoButton = 0xFFFF;
inline constexpr std::uint8_t kPointerDown = 0;
inline constexpr std::uint8_t kPointerUp = 1;
inline constexpr std::uint8_t kPointerMove = 2;

// The click tracker: the count a left press gets (1 to 3), updating the tracker; forgotten
// by `reset_click_tracker` (tests). Presses are timed by `made_ms`, the windowing system's
// time of each (it wraps), when both have one: a busy program takes a double click across two
// frames, or two clicks apart in one; else by `now`, when they were taken.
std::uint8_t count_left_press(float x, float y, double now, std::optional<std::uint32_t> made_ms = std::nullopt);
void reset_click_tracker();

// A press, release or move on the board at canvas-local logical pixels; `button` 0 left,
// 1 middle, 2 right, 0xFFFF none; `buttons` the held mask (1 left, 2 right, 4 middle);
// `made_ms` the windowing system's time of a press.
void board_controls_pointer(std::uint8_t phase, float x, float y, std::uint16_t button, std::uint16_t buttons,
                            std::optional<std::uint32_t> made_ms = std::nullopt);
// A key as the board surface hands it on: its position name ("KeyA", "Enter"), its meaning
// (the character, " " for Space) and what it typed.
struct BoardKeyRecord {
  std::string code;
  std::string key;
  std::optional<std::string> text;
  friend bool operator==(const BoardKeyRecord&, const BoardKeyRecord&) = default;
};
// A key the surface did not turn into an application shortcut.
void handle_board_key(bool pressed, const BoardKeyRecord& key);
// Makes the tool active on the active board; without one the options are dropped.
void set_board_tool(const std::string& tool, const nlohmann::json& options);
// The selected text of the element being edited on the active board.
std::optional<std::string> board_selected_text();

}  // namespace tarvel::desktop::board
