#pragma once
// Caret positions, caret x, caret and selection rectangles and vertical
// caret moves over laid-out lines.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tarvel/plugins/text/components/rich_text.hpp"
#include "tarvel/plugins/text/components/text_layout.hpp"

namespace tarvel::plugin_text {

struct CaretBox {
  float x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const CaretBox&, const CaretBox&) = default;
};

struct CaretLine {
  std::size_t index = 0;
  const LayoutLine* line = nullptr;
};

// The position nearest to x within one line (never inside its marker).
TextPosition caret_in_line_at_x(const LayoutLine& line, float x);
// x of the first stop at or after `offset`; the last stop's right edge past them; 0 without stops.
float x_at_byte(std::span<const CaretStop> stops, std::uint64_t offset);
// One rectangle per line the range [min(a, b), max(a, b)) touches.
std::vector<CaretBox> selection_rects(std::uint64_t a, std::uint64_t b, std::span<const LayoutLine> lines);

// None without lines; an offset past every line belongs to the last one.
std::optional<CaretLine> line_of_caret(TextPosition position, std::span<const LayoutLine> lines);
float caret_x_in_line(std::uint64_t offset, const LayoutLine& line);
TextPosition caret_at_point(std::span<const LayoutLine> lines, float x, float y);
CaretBox caret_rect(TextPosition position, std::span<const LayoutLine> lines, float caret_width);

struct Selection {
  TextPosition anchor;
  TextPosition caret;
  friend bool operator==(const Selection&, const Selection&) = default;
};
// One laid-out line down (up) at the caret's x; past the last (first) line
// to the text's end (start). With `extend` the anchor stays.
Selection caret_down(TextPosition anchor, TextPosition caret, std::span<const LayoutLine> lines,
                     std::uint64_t text_end, bool extend);
Selection caret_up(TextPosition anchor, TextPosition caret, std::span<const LayoutLine> lines, bool extend);

}  // namespace tarvel::plugin_text
