/*
 * Converts between byte offsets in the flattened text of blocks and line and column pairs, and
 * moves the caret by one step. Each unit of the flattened text is one line: a marker over [start,
 * content_start), empty for plain lines, then its content up to end. Columns count UTF-16 units
 * within the content, so markers have no columns, and caret steps go by grapheme and jump over
 * markers.
 */
#include "tarvel/plugins/text/positions.hpp"

#include <algorithm>

namespace tarvel::plugin_text {
namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Bytes of the UTF-8 sequence that `lead` starts.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;  // a stray byte counts as one character
}

// The list item whose marker [start, content_start) `offset` lies after the start of, up to its end.
const FlatUnit* marker_before(const FlatText& flat, std::uint64_t offset) {
  for (const auto& unit : flat.units) {
    // Units are ordered by start, so no later one can match either.
    if (unit.start >= offset) break;
    if (unit.start < unit.content_start && offset <= unit.content_start) return &unit;
  }
  return nullptr;
}

}  // namespace

std::uint32_t utf16_column(std::string_view text, std::uint64_t offset) {
  // An offset past the end is clamped, and one inside a character moves back to its first byte:
  // offset 1 in a two-byte letter gives column 0.
  std::size_t end = std::min<std::uint64_t>(offset, text.size());
  while (end > 0 && end < text.size() && is_continuation(static_cast<unsigned char>(text[end]))) --end;
  std::uint32_t units = 0;
  for (std::size_t i = 0; i < end;) {
    const std::size_t n = sequence_length(static_cast<unsigned char>(text[i]));
    // Characters of four UTF-8 bytes lie outside the basic plane and take a surrogate pair in
    // UTF-16.
    units += n == 4 ? 2 : 1;
    i += n;
  }
  return units;
}

std::uint64_t utf16_column_to_byte(std::string_view text, std::uint32_t column) {
  std::uint32_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = sequence_length(static_cast<unsigned char>(text[i]));
    const std::uint32_t w = n == 4 ? 2 : 1;
    // For a four-byte emoji followed by "a", column 1 gives byte 0 and column 2 gives byte 4.
    if (units + w > column) return i;  // reached, or the column splits this character
    units += w;
    i += n;
  }
  return text.size();
}

core::LineColumn offset_to_line_column(std::span<const TextBlock> blocks, std::uint64_t offset) {
  const FlatText flat = flatten_blocks(blocks);
  core::LineColumn last{};
  for (std::uint32_t line = 0; line < flat.units.size(); ++line) {
    const auto& unit = flat.units[line];
    const std::string_view content =
        std::string_view(flat.text).substr(unit.content_start, unit.end - unit.content_start);
    // The first unit that reaches the offset wins, and an offset within its marker reads as column
    // 0. Offsets past the last unit fall through to the end of the last line.
    if (offset <= unit.end) {
      if (offset <= unit.content_start) return {line, 0};
      return {line, utf16_column(content, offset - unit.content_start)};
    }
    last = {line, utf16_column(content, content.size())};
  }
  return last;
}

std::uint64_t line_column_to_offset(std::span<const TextBlock> blocks, std::uint32_t line, std::uint32_t column) {
  const FlatText flat = flatten_blocks(blocks);
  // A line past the last one maps to the end of the text, and a column past the end of its line to
  // that line's end.
  if (line >= flat.units.size()) return flat.text.size();
  const auto& unit = flat.units[line];
  const std::string_view content = std::string_view(flat.text).substr(unit.content_start, unit.end - unit.content_start);
  return unit.content_start + utf16_column_to_byte(content, column);
}

TextPosition next_caret_offset(const FlatText& flat, TextPosition position, utils::text::Segmenter& segmenter) {
  const std::uint64_t p = position.offset;
  if (p >= flat.text.size()) return position;
  std::uint64_t q = segmenter.next_grapheme_boundary(flat.text, p);
  if (q <= p) q = flat.text.size();
  // A step that enters a marker goes on to the item's text.
  for (const auto& unit : flat.units) {
    if (unit.start <= q && q < unit.content_start) {
      q = unit.content_start;
      break;
    }
    if (unit.start > q) break;
  }
  return {q, false};
}

TextPosition prev_caret_offset(const FlatText& flat, std::uint64_t offset, utils::text::Segmenter& segmenter) {
  const std::uint64_t p = std::min<std::uint64_t>(offset, flat.text.size());
  if (p == 0) return {0, true};
  // The reverse of that jump: from 6, or from within the marker, the caret goes to 1, the end of
  // the line above. A marker at the very start of the text leaves it at 0.
  if (const FlatUnit* unit = marker_before(flat, p)) {
    const std::uint64_t s = unit->start;
    if (s > 0 && flat.text[s - 1] == '\n') return {s - 1, true};
    return {s, true};
  }
  return {segmenter.previous_grapheme_boundary(flat.text, p), true};
}

}  // namespace tarvel::plugin_text
