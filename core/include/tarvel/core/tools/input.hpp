#pragma once
// The canvas host's input records as tools see them: the event handed to the
// active tool (its variant index is the event's tag) and the input state kept
// between events.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <variant>

#include "tarvel/core/spatial/rect.hpp"

namespace tarvel::core {

// Tool order: shift, ctrl, alt, meta.
struct KeyModifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  bool meta = false;
  friend bool operator==(const KeyModifiers&, const KeyModifiers&) = default;
};

// Coordinates are widget-local screen pixels. Buttons: 0 primary, 1 auxiliary,
// 2 secondary; the held mask has 1 primary, 2 secondary, 4 auxiliary.
struct PointerDown {  // tag 0
  std::uint8_t click_count = 1;
  std::uint16_t button = 0;
  std::uint16_t buttons = 0;
  std::uint32_t pointer_id = 1;
  float pressure = 0.5f;
  KeyModifiers modifiers;
  float x = 0.0f;
  float y = 0.0f;
  std::string pointer_type = "mouse";
  friend bool operator==(const PointerDown&, const PointerDown&) = default;
};
struct PointerUp {  // tag 1
  std::uint16_t button = 0;
  std::uint32_t pointer_id = 1;
  KeyModifiers modifiers;
  float x = 0.0f;
  float y = 0.0f;
  std::string pointer_type = "mouse";
  friend bool operator==(const PointerUp&, const PointerUp&) = default;
};
struct PointerMove {  // tag 2
  std::uint16_t buttons = 0;
  std::uint32_t pointer_id = 1;
  float pressure = 0.5f;
  KeyModifiers modifiers;
  float x = 0.0f;
  float y = 0.0f;
  std::string pointer_type = "mouse";
  friend bool operator==(const PointerMove&, const PointerMove&) = default;
};
struct PointerCancel {  // tag 3
  std::uint32_t pointer_id = 1;
  friend bool operator==(const PointerCancel&, const PointerCancel&) = default;
};
struct WheelEvent {  // tag 4; a positive delta_y zooms out
  float x = 0.0f;
  float y = 0.0f;
  float delta_x = 0.0f;
  float delta_y = 0.0f;
  KeyModifiers modifiers;
  friend bool operator==(const WheelEvent&, const WheelEvent&) = default;
};
struct KeyDown {  // tag 5
  bool repeat = false;
  KeyModifiers modifiers;
  std::string key;   // the key's text (" " for the space bar)
  std::string code;  // the physical key ("KeyV", "Escape")
  friend bool operator==(const KeyDown&, const KeyDown&) = default;
};
struct KeyUp {  // tag 6
  KeyModifiers modifiers;
  std::string key;
  std::string code;
  friend bool operator==(const KeyUp&, const KeyUp&) = default;
};

using ToolInputEvent = std::variant<PointerDown, PointerUp, PointerMove, PointerCancel, WheelEvent, KeyDown, KeyUp>;

inline std::uint8_t input_event_tag(const ToolInputEvent& e) { return static_cast<std::uint8_t>(e.index()); }

// The tools manager's input record, between events.
struct InputState {
  std::string pointer_type = "mouse";
  std::unordered_set<std::uint8_t> pressed_buttons;
  std::unordered_set<std::string> pressed_keys;
  Vec2 screen_position;
  Vec2 world_position;
  Vec2 camera_position;
  Vec2 viewport_size;  // written only by viewport resizes
  KeyModifiers modifiers;
  float pressure = 0.0f;
  float zoom = 1.0f;
  bool text_editing = false;
};

// Mouse button 0 is held.
bool is_primary_button_pressed(const InputState& input);

}  // namespace tarvel::core
