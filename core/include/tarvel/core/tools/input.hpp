#pragma once
// The canvas host's input records as tools see them.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>

#include "tarvel/core/spatial/rect.hpp"

namespace tarvel::core {

enum class InputEventKind : std::uint8_t {
  pointer_pressed = 0,
  pointer_released = 1,
  pointer_moved = 2,
  wheel = 3,
  double_click = 4,
  key_pressed = 5,
  key_released = 6,
  text_input = 7,
};

struct KeyModifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool meta = false;
  friend bool operator==(const KeyModifiers&, const KeyModifiers&) = default;
};

struct InputEvent {
  InputEventKind kind = InputEventKind::pointer_moved;
  Vec2 position;          // world coordinates for pointer events
  std::uint8_t button = 0;
  std::string key;        // key code ("KeyV", "Escape") for key events
  std::string text;       // typed text, when any
  KeyModifiers modifiers;

  bool is_key_press() const { return kind == InputEventKind::key_pressed; }
  static InputEvent key_press(std::string code) {
    InputEvent e;
    e.kind = InputEventKind::key_pressed;
    e.key = std::move(code);
    return e;
  }
};

// What the host knows about the pointer and keyboard between events.
struct InputState {
  Vec2 pointer_world;
  Vec2 pointer_screen;
  std::unordered_set<std::uint8_t> held_buttons;
  KeyModifiers modifiers;
};

// Mouse button 0 is held.
bool is_primary_button_pressed(const InputState& input);

}  // namespace tarvel::core
