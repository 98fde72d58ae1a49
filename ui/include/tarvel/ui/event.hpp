#pragma once
// Input events as the window delivers them to the element tree.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "tarvel/ui/geometry.hpp"

namespace tarvel::ui {

enum class MouseButton : std::uint8_t { Left, Right, Middle, Other };

struct Modifiers {
  bool shift{false}, control{false}, alt{false}, logo{false};
  bool command() const { return control; } // the shortcut key on Linux and Windows
  bool operator==(const Modifiers&) const = default;
};

// Physical key positions (layout independent) the toolkit and the views test.
enum class Code : std::uint16_t {
  Unidentified, KeyA, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM,
  KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  Enter, Escape, Backspace, Tab, Space, Delete, Insert, Home, End, PageUp, PageDown,
  ArrowLeft, ArrowRight, ArrowUp, ArrowDown, ShiftLeft, ShiftRight, ControlLeft, ControlRight,
  AltLeft, AltRight, MetaLeft, MetaRight, F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Minus, Equal, BracketLeft, BracketRight, Backslash, Semicolon, Quote, Comma, Period, Slash, Backquote,
};

// The key as the layout names it: a named key, or the character it types
// (as UTF-8, e.g. "я" for the Z position on a Russian layout).
enum class Named : std::uint16_t {
  None, Enter, Escape, Backspace, Tab, Space, Delete, Insert, Home, End, PageUp, PageDown,
  ArrowLeft, ArrowRight, ArrowUp, ArrowDown, Shift, Control, Alt, Super,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
};

struct Key {
  Named named{Named::None};
  std::string character{}; // when named is None
  bool operator==(const Key&) const = default;
};

struct MouseMoved { Point position; };
// `time_ms`: the windowing system's time of the press in milliseconds, for counting clicks by
// when they were made rather than when a busy loop took them; it wraps, so only differences
// count. None when the system gives none.
struct MousePressed { MouseButton button{MouseButton::Left}; Point position; std::optional<std::uint32_t> time_ms{}; };
struct MouseReleased { MouseButton button{MouseButton::Left}; Point position; };
struct CursorLeft {};
// Lines from a notched wheel, pixels from a touchpad; y > 0 scrolls up.
struct WheelScrolled {
  enum class Unit : std::uint8_t { Lines, Pixels };
  Unit unit{Unit::Lines};
  float x{0}, y{0};
};
struct KeyPressed {
  Code code{Code::Unidentified};
  Key key{};
  Modifiers modifiers{};
  std::string text{}; // what the key types, delivered with the key
  bool repeat{false};
};
struct KeyReleased {
  Code code{Code::Unidentified};
  Key key{};
  Modifiers modifiers{};
};
struct ModifiersChanged { Modifiers modifiers; };
// Committed text from the input method (composition finished).
struct TextEntered { std::string text; };
struct WindowResized { float width{0}, height{0}; };
struct WindowFocused { bool focused{true}; };
struct CloseRequested {};

using Event = std::variant<MouseMoved, MousePressed, MouseReleased, CursorLeft, WheelScrolled, KeyPressed,
                           KeyReleased, ModifiersChanged, TextEntered, WindowResized, WindowFocused,
                           CloseRequested>;

enum class EventStatus : std::uint8_t { Ignored, Captured };

// The pointer shape a widget asks for. The diagonal resizes run up-right to
// down-left (Nesw) and up-left to down-right (Nwse).
enum class Interaction : std::uint8_t {
  None, Idle, Pointer, Text, Grab, Grabbing, Crosshair, ResizeHorizontal, ResizeVertical, ResizeDiagonalNesw,
  ResizeDiagonalNwse, NotAllowed, Move,
};

} // namespace tarvel::ui
