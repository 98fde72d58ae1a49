/*
 * Maps a cursor to its CSS name, by table for the built-in kinds and from its own text otherwise.
 */
#include "tarvel/core/tools/cursor.hpp"

#include <array>

namespace tarvel::core {

std::string_view cursor_css_name(const Cursor& cursor) {
  static constexpr std::array<std::string_view, 12> names{
      "default",   "pointer",   "crosshair",   "move",        "grab", "grabbing",
      "ew-resize", "ns-resize", "nesw-resize", "nwse-resize", "text", "not-allowed"};
  // The table order must follow the CursorKind values; from 12 on, the result views
  // `cursor.custom` and lives only as long as it.
  const auto k = static_cast<std::size_t>(cursor.kind);
  return k < names.size() ? names[k] : std::string_view(cursor.custom);
}

}  // namespace tarvel::core
