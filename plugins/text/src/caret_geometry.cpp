/*
 * Converts between text offsets and positions on laid-out lines, for caret placement, selection
 * boxes and vertical moves. A point first finds its line and then an offset in it; an offset first
 * finds its line and then an x. Moves up and down chain the two directions. Searches take the
 * first match, so stops must ascend by byte and lines must run from top to bottom.
 */
#include "tarvel/plugins/text/caret_geometry.hpp"

#include <algorithm>

namespace tarvel::plugin_text {
namespace {

float right_edge(const CaretStop& stop) { return stop.x + stop.advance; }

// The first stop at or after `offset`, or none.
const CaretStop* stop_at_or_after(std::span<const CaretStop> stops, std::uint64_t offset) {
  const auto it = std::find_if(stops.begin(), stops.end(), [&](const CaretStop& s) { return s.byte >= offset; });
  return it == stops.end() ? nullptr : &*it;
}

}  // namespace

TextPosition caret_in_line_at_x(const LayoutLine& line, float x) {
  if (line.stops.empty()) return {line.has_marker ? line.marker_end : line.start, true};
  if (line.has_marker) {
    // Marker text is no place for a caret, so a point left of the middle of the first content stop
    // lands on marker_end.
    const CaretStop* first = stop_at_or_after(line.stops, line.marker_end);
    const float middle = first ? first->x + first->advance / 2 : right_edge(line.stops.back());
    if (x < middle) return {line.marker_end, true};
  }
  for (const auto& stop : line.stops) {
    if (line.has_marker && stop.byte < line.marker_end) continue;
    // With x 10 and advance 8 the middle is 14: a point at 13 takes this stop, one at 14 goes on
    // to the next.
    if (stop.x + stop.advance / 2 > x) return {stop.byte, true};
  }
  // Not downstream, so line_of_caret keeps the caret here when the next line starts at the same
  // offset.
  return {line.end, false};
}

float x_at_byte(std::span<const CaretStop> stops, std::uint64_t offset) {
  if (stops.empty()) return 0;
  if (const CaretStop* stop = stop_at_or_after(stops, offset)) return stop->x;
  return right_edge(stops.back());
}

std::vector<CaretBox> selection_rects(std::uint64_t a, std::uint64_t b, std::span<const LayoutLine> lines) {
  std::vector<CaretBox> rects;
  if (a == b) return rects;
  const auto [lo, hi] = std::minmax(a, b);
  for (const auto& line : lines) {
    // A line that only touches the selection gets no box, but an empty line strictly inside it
    // gets one of zero width.
    if (!(lo < line.end && line.start < hi)) continue;
    const float x0 = x_at_byte(line.stops, std::max(lo, line.start));
    const float x1 = x_at_byte(line.stops, std::min(line.end, hi));
    rects.push_back(CaretBox{x0, line.baseline - line.ascent, x1 - x0, line.ascent + line.descent});
  }
  return rects;
}

std::optional<CaretLine> line_of_caret(TextPosition position, std::span<const LayoutLine> lines) {
  if (lines.empty()) return std::nullopt;
  const std::uint64_t offset = position.offset;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    if (line.start <= offset && offset < line.end) return CaretLine{i, &line};
    if (offset == line.end) {
      if (position.downstream && i + 1 < lines.size() && lines[i + 1].start == offset) {
        return CaretLine{i + 1, &lines[i + 1]};
      }
      return CaretLine{i, &line};
    }
  }
  return CaretLine{lines.size() - 1, &lines.back()};
}

float caret_x_in_line(std::uint64_t offset, const LayoutLine& line) {
  if (line.stops.empty()) return line.x;
  const std::uint64_t from = line.has_marker && offset <= line.marker_end ? line.marker_end : offset;
  if (const CaretStop* stop = stop_at_or_after(line.stops, from)) return stop->x;
  return right_edge(line.stops.back());
}

TextPosition caret_at_point(std::span<const LayoutLine> lines, float x, float y) {
  if (lines.empty()) return {0, true};
  // Takes the first line whose bottom reaches y, so points above the text use the first line and
  // points below it the last.
  const auto it =
      std::find_if(lines.begin(), lines.end(), [&](const LayoutLine& l) { return l.baseline + l.descent >= y; });
  return caret_in_line_at_x(it == lines.end() ? lines.back() : *it, x);
}

CaretBox caret_rect(TextPosition position, std::span<const LayoutLine> lines, float caret_width) {
  const auto found = line_of_caret(position, lines);
  if (!found) return {0, 0, caret_width, 20};
  const LayoutLine& line = *found->line;
  return {caret_x_in_line(position.offset, line), line.baseline - line.ascent, caret_width,
          line.ascent + line.descent};
}

Selection caret_down(TextPosition anchor, TextPosition caret, std::span<const LayoutLine> lines,
                     std::uint64_t text_end, bool extend) {
  // Used when the caret is already on the last line: the move then goes to the end of the text.
  TextPosition moved{text_end, false};
  if (const auto found = line_of_caret(caret, lines); found && found->index + 1 < lines.size()) {
    moved = caret_in_line_at_x(lines[found->index + 1], caret_x_in_line(caret.offset, *found->line));
  }
  return {extend ? anchor : moved, moved};
}

Selection caret_up(TextPosition anchor, TextPosition caret, std::span<const LayoutLine> lines, bool extend) {
  TextPosition moved{0, true};
  if (const auto found = line_of_caret(caret, lines); found && found->index > 0) {
    moved = caret_in_line_at_x(lines[found->index - 1], caret_x_in_line(caret.offset, *found->line));
  }
  return {extend ? anchor : moved, moved};
}

}  // namespace tarvel::plugin_text
