#pragma once
// Offsets of the flattened text as the host's editor gives them, (line,
// column) with columns in UTF-16 code units of the line's text without its
// marker, and caret steps by grapheme that skip list markers.

#include <cstdint>
#include <span>
#include <string_view>

#include "tarvel/core/text_edit_snapshot.hpp"
#include "tarvel/plugins/text/components/rich_text.hpp"
#include "tarvel/plugins/text/flatten.hpp"
#include "tarvel/utils/text/segmenter.hpp"

namespace tarvel::plugin_text {

// UTF-16 code units of `text` before byte `offset` (clamped to the text, moved
// down to a character boundary).
std::uint32_t utf16_column(std::string_view text, std::uint64_t offset);
// The byte offset of a UTF-16 column: a column inside a surrogate pair gives
// that character's start, one at or past the end the text's end.
std::uint64_t utf16_column_to_byte(std::string_view text, std::uint32_t column);

// A marker's offset is column 0 of its item; past the text, the last line's end.
core::LineColumn offset_to_line_column(std::span<const TextBlock> blocks, std::uint64_t offset);
// A line past the last gives the text's length.
std::uint64_t line_column_to_offset(std::span<const TextBlock> blocks, std::uint32_t line, std::uint32_t column);

// One grapheme on, over the marker of a list item the step enters; the end
// of the text stays where it is.
TextPosition next_caret_offset(const FlatText& flat, TextPosition position, utils::text::Segmenter& segmenter);
// One grapheme back; from just after a marker to the end of the line before it.
TextPosition prev_caret_offset(const FlatText& flat, std::uint64_t offset, utils::text::Segmenter& segmenter);

}  // namespace tarvel::plugin_text
