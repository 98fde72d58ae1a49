/*
 * Translates SDL's keyboard values for the window's event loop, with no state of its own. A key
 * press is described twice: code gives the key's place on the keyboard, and key gives what the
 * current layout makes of it. On a French AZERTY layout the key right of Tab is KeyQ by code but
 * "a" by key. The text field relies on both, taking shortcuts from the first and editing keys from
 * the second.
 */
#pragma once
// SDL scancodes and keycodes to our physical codes and layout keys.

#include <SDL.h>

#include "tarvel/ui/event.hpp"

namespace tarvel::ui::detail {

// Each mask covers the left and right key, so either one sets the flag. Lock states such as Caps
// Lock are dropped.
inline Modifiers modifiers(SDL_Keymod m) {
  Modifiers out;
  out.shift = (m & KMOD_SHIFT) != 0;
  out.control = (m & KMOD_CTRL) != 0;
  out.alt = (m & KMOD_ALT) != 0;
  out.logo = (m & KMOD_GUI) != 0;
  return out;
}

// The event loop uses this to send a ModifiersChanged after the key event itself.
inline bool is_modifier(SDL_Keycode k) {
  return k == SDLK_LSHIFT || k == SDLK_RSHIFT || k == SDLK_LCTRL || k == SDLK_RCTRL || k == SDLK_LALT ||
         k == SDLK_RALT || k == SDLK_LGUI || k == SDLK_RGUI;
}

// The ranges are mapped by offset, so C becomes KeyA + 2. This needs the letters, digits 1 to 9
// and F1 to F12 to be consecutive in Code, as they are in SDL.
inline Code code(SDL_Scancode s) {
  if (s >= SDL_SCANCODE_A && s <= SDL_SCANCODE_Z)
    return static_cast<Code>(static_cast<int>(Code::KeyA) + (s - SDL_SCANCODE_A));
  if (s >= SDL_SCANCODE_1 && s <= SDL_SCANCODE_9)
    return static_cast<Code>(static_cast<int>(Code::Digit1) + (s - SDL_SCANCODE_1));
  if (s >= SDL_SCANCODE_F1 && s <= SDL_SCANCODE_F12)
    return static_cast<Code>(static_cast<int>(Code::F1) + (s - SDL_SCANCODE_F1));
  switch (s) {
    // SDL places 0 after 9, outside the range above.
    case SDL_SCANCODE_0: return Code::Digit0;
    case SDL_SCANCODE_RETURN: return Code::Enter;
    case SDL_SCANCODE_ESCAPE: return Code::Escape;
    case SDL_SCANCODE_BACKSPACE: return Code::Backspace;
    case SDL_SCANCODE_TAB: return Code::Tab;
    case SDL_SCANCODE_SPACE: return Code::Space;
    case SDL_SCANCODE_DELETE: return Code::Delete;
    case SDL_SCANCODE_INSERT: return Code::Insert;
    case SDL_SCANCODE_HOME: return Code::Home;
    case SDL_SCANCODE_END: return Code::End;
    case SDL_SCANCODE_PAGEUP: return Code::PageUp;
    case SDL_SCANCODE_PAGEDOWN: return Code::PageDown;
    case SDL_SCANCODE_LEFT: return Code::ArrowLeft;
    case SDL_SCANCODE_RIGHT: return Code::ArrowRight;
    case SDL_SCANCODE_UP: return Code::ArrowUp;
    case SDL_SCANCODE_DOWN: return Code::ArrowDown;
    case SDL_SCANCODE_LSHIFT: return Code::ShiftLeft;
    case SDL_SCANCODE_RSHIFT: return Code::ShiftRight;
    case SDL_SCANCODE_LCTRL: return Code::ControlLeft;
    case SDL_SCANCODE_RCTRL: return Code::ControlRight;
    case SDL_SCANCODE_LALT: return Code::AltLeft;
    case SDL_SCANCODE_RALT: return Code::AltRight;
    case SDL_SCANCODE_LGUI: return Code::MetaLeft;
    case SDL_SCANCODE_RGUI: return Code::MetaRight;
    case SDL_SCANCODE_MINUS: return Code::Minus;
    case SDL_SCANCODE_EQUALS: return Code::Equal;
    case SDL_SCANCODE_LEFTBRACKET: return Code::BracketLeft;
    case SDL_SCANCODE_RIGHTBRACKET: return Code::BracketRight;
    case SDL_SCANCODE_BACKSLASH: return Code::Backslash;
    case SDL_SCANCODE_SEMICOLON: return Code::Semicolon;
    case SDL_SCANCODE_APOSTROPHE: return Code::Quote;
    case SDL_SCANCODE_COMMA: return Code::Comma;
    case SDL_SCANCODE_PERIOD: return Code::Period;
    case SDL_SCANCODE_SLASH: return Code::Slash;
    case SDL_SCANCODE_GRAVE: return Code::Backquote;
    // Keys without an entry, such as the number pad's, end up here.
    default: return Code::Unidentified;
  }
}

// Named keys are matched first because several, such as Return, Tab and Delete, have keycodes in
// the character range and would otherwise come out as control characters.
inline Key key(SDL_Keycode k) {
  switch (k) {
    case SDLK_RETURN: return {Named::Enter, {}};
    case SDLK_ESCAPE: return {Named::Escape, {}};
    case SDLK_BACKSPACE: return {Named::Backspace, {}};
    case SDLK_TAB: return {Named::Tab, {}};
    case SDLK_SPACE: return {Named::Space, {}};
    case SDLK_DELETE: return {Named::Delete, {}};
    case SDLK_INSERT: return {Named::Insert, {}};
    case SDLK_HOME: return {Named::Home, {}};
    case SDLK_END: return {Named::End, {}};
    case SDLK_PAGEUP: return {Named::PageUp, {}};
    case SDLK_PAGEDOWN: return {Named::PageDown, {}};
    case SDLK_LEFT: return {Named::ArrowLeft, {}};
    case SDLK_RIGHT: return {Named::ArrowRight, {}};
    case SDLK_UP: return {Named::ArrowUp, {}};
    case SDLK_DOWN: return {Named::ArrowDown, {}};
    // Left and right share one name here; code keeps them apart.
    case SDLK_LSHIFT: case SDLK_RSHIFT: return {Named::Shift, {}};
    case SDLK_LCTRL: case SDLK_RCTRL: return {Named::Control, {}};
    case SDLK_LALT: case SDLK_RALT: return {Named::Alt, {}};
    case SDLK_LGUI: case SDLK_RGUI: return {Named::Super, {}};
    default: break;
  }
  // Also by offset, so F1 to F12 must be consecutive in Named.
  if (k >= SDLK_F1 && k <= SDLK_F12) return {static_cast<Named>(static_cast<int>(Named::F1) + (k - SDLK_F1)), {}};
  // Printable keys: SDL's keycode is the layout's character (a code point).
  if (k > 0 && k < 0x110000 && !(k & SDLK_SCANCODE_MASK)) {
    // Encodes the code point as UTF-8: é, 0xE9, becomes 0xC3 0xA9. SDL's keycode ignores Shift, so
    // this is the key's base character; typed text comes from SDL_TEXTINPUT.
    std::string s;
    const auto c = static_cast<char32_t>(k);
    if (c < 0x80) s += char(c);
    else if (c < 0x800) { s += char(0xC0 | (c >> 6)); s += char(0x80 | (c & 0x3F)); }
    else if (c < 0x10000) { s += char(0xE0 | (c >> 12)); s += char(0x80 | ((c >> 6) & 0x3F)); s += char(0x80 | (c & 0x3F)); }
    else { s += char(0xF0 | (c >> 18)); s += char(0x80 | ((c >> 12) & 0x3F)); s += char(0x80 | ((c >> 6) & 0x3F)); s += char(0x80 | (c & 0x3F)); }
    return {Named::None, s};
  }
  // Neither named nor a character: the caller gets a default Key.
  return {};
}

} // namespace tarvel::ui::detail
