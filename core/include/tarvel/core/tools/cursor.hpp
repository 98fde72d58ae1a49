#pragma once
// The mouse cursor a tool asks for: one of twelve named kinds or a custom CSS string.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvel::core {

enum class CursorKind : std::uint8_t {
  default_ = 0,
  pointer = 1,
  crosshair = 2,
  move = 3,
  grab = 4,
  grabbing = 5,
  ew_resize = 6,
  ns_resize = 7,
  nesw_resize = 8,
  nwse_resize = 9,
  text = 10,
  not_allowed = 11,
  custom = 12,
};

struct Cursor {
  CursorKind kind = CursorKind::default_;
  std::string custom;  // only for CursorKind::custom

  static Cursor named(CursorKind k) { return Cursor{k, {}}; }
  static Cursor custom_css(std::string css) { return Cursor{CursorKind::custom, std::move(css)}; }
  friend bool operator==(const Cursor&, const Cursor&) = default;
};

std::string_view cursor_css_name(const Cursor& cursor);

}  // namespace tarvel::core
