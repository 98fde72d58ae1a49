#pragma once
// Edits of a text box's blocks addressed by byte ranges of the flattened
// text. They change the block tree in place of what they touch: list items
// keep their indents, adjacent lists stay apart, and text that merely looks
// like a marker ("1. x" typed into a paragraph) stays text.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvel/plugins/text/components/rich_text.hpp"

namespace tarvel::plugin_text {

struct TextReplacement {
  std::vector<TextBlock> blocks;
  std::uint64_t caret = 0;  // just after the inserted text, in the new flattened text
  friend bool operator==(const TextReplacement&, const TextReplacement&) = default;
};

// Replaces `removed` bytes at `offset` of the flattened text by `inserted`.
// The inserted text takes `typing_style` when given, else the style of the
// run that ends at or contains the offset (the default style where none does).
// A line feed in it starts a new paragraph, or a new item with the same
// indent in a list. Removing a whole marker from the start of the item it
// begins turns the item into a paragraph; other units the range spans join the
// one where it starts. Offsets beyond the text are taken as its end.
TextReplacement replace_text_keep_styles(std::span<const TextBlock> blocks, std::uint64_t offset,
                                         std::uint64_t removed, std::string_view inserted,
                                         const std::optional<TextStyle>& typing_style = std::nullopt);

using StyleChange = std::function<void(TextStyle&)>;
// Changes the style of the text in [start, end); equal neighbours merge.
void apply_style_to_range(std::vector<TextBlock>& blocks, std::uint64_t start, std::uint64_t end,
                          const StyleChange& change);

// First and last index of the blocks that [start, end) overlaps; (0, 0) when none.
std::pair<std::size_t, std::size_t> block_range_of_selection(std::span<const TextBlock> blocks, std::uint64_t start,
                                                             std::uint64_t end);

// Unwraps the blocks first..last into paragraphs when all are lists of the
// kind, else wraps them into one list of the kind (items keep their indents).
void set_list_kind(std::vector<TextBlock>& blocks, std::size_t first, std::size_t last, bool bullet);

}  // namespace tarvel::plugin_text
