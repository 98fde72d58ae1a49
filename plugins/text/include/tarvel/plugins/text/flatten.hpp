#pragma once
// The flattened plain text of a text box's blocks: paragraphs and list items
// one after another, separated by line feeds, list items behind their visible
// markers ("• ", "1. "). Selections and edits are byte offsets into it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/plugins/text/components/rich_text.hpp"

namespace tarvel::plugin_text {

inline constexpr std::string_view kBulletMarker = "\u2022 ";

// One paragraph or list item where it sits in the flattened text: its marker
// is [start, content_start), its text [content_start, end).
struct FlatUnit {
  std::size_t block = 0;
  std::optional<std::size_t> item;  // none for a paragraph
  std::uint64_t start = 0;
  std::uint64_t content_start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const FlatUnit&, const FlatUnit&) = default;
};

// The text together with where its paragraphs, items and markers are, so
// that caret moves skip exactly the markers the blocks have.
struct FlatText {
  std::string text;
  std::vector<FlatUnit> units;  // in text order
};

FlatText flatten_blocks(std::span<const TextBlock> blocks);
std::string blocks_to_plain_text(std::span<const TextBlock> blocks);
std::vector<TextRun> blocks_to_runs(std::span<const TextBlock> blocks);

// The style typed text at `offset` takes: the run containing it or ending at
// it, the later of two touching runs; the first run's before all runs.
TextStyle text_style_at(std::span<const TextBlock> blocks, std::uint64_t offset);

enum class ListMarkerKind : std::uint8_t { none, bullet, numbered };
struct ListMarker {
  ListMarkerKind kind = ListMarkerKind::none;
  std::size_t length = 0;
  friend bool operator==(const ListMarker&, const ListMarker&) = default;
};
// A marker at the start of one line of plain text ("• ", or any number of
// digits and ". ").
ListMarker list_marker_of_line(std::string_view line);
// "1. ", "10. ", ...
std::string number_marker(std::size_t position);

// The spans of [start, end) of `text`: the runs clipped to it, gaps in the
// default style, equal neighbours merged.
std::vector<TextSpan> spans_for_range(std::string_view text, std::uint64_t start, std::uint64_t end,
                                      std::span<const TextRun> runs);

// Blocks read back from plain text and runs: marked lines become list items
// (indent 0), every other line a paragraph. For importing plain text; edits
// of existing blocks keep their structure (range_edits.hpp).
std::vector<TextBlock> blocks_from_runs(std::string_view text, std::span<const TextRun> runs);
// Plain text as paragraphs, one per line (a line feed ends a line), each a
// single unstyled span (none for an empty line); no marker makes a list item.
// An empty text gives no paragraph.
std::vector<TextBlock> blocks_from_plain_text(std::string_view text);

// The spans of a block's unit; the block and item must exist.
const std::vector<TextSpan>& unit_spans(std::span<const TextBlock> blocks, const FlatUnit& unit);
std::vector<TextSpan>& unit_spans(std::span<TextBlock> blocks, const FlatUnit& unit);

}  // namespace tarvel::plugin_text
