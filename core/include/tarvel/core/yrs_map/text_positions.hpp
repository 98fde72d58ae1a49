#pragma once
// Positions in structural text that survive concurrent edits, and the edit
// primitives the text authority builds its requests from. Positions held by
// the editor are relative positions of the CRDT library (version-1 bytes);
// they become block indices and UTF-16 offsets only when an operation runs.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvel/core/yrs_map/error.hpp"
#include "tarvel/core/yrs_map/text_blocks.hpp"
#include "tarvel/crdt/types.hpp"
#include "tarvel/crdt/update.hpp"

namespace tarvel::crdt {
class ReadTxn;
class Transaction;
}  // namespace tarvel::crdt

namespace tarvel::core::yrs_map {

// An absolute caret: the block, the UTF-16 offset in its text, and whether it
// sticks to the following character (after) or the preceding one.
struct TextPosition {
  std::uint32_t block = 0;
  std::uint32_t offset = 0;
  bool after = true;
  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

// Both anchors are encoded relative positions.
struct RelativeTextPosition {
  crdt::Bytes block_anchor;
  crdt::Bytes offset_anchor;
  friend bool operator==(const RelativeTextPosition&, const RelativeTextPosition&) = default;
};

// Two positions in either order.
using RelativeTextRange = std::pair<RelativeTextPosition, RelativeTextPosition>;

// The encoded relative position of one block element (association after).
using BlockRef = crdt::Bytes;

// The block must exist and the offset must not pass its text's end.
std::expected<RelativeTextPosition, YrsMapError> make_relative_text_position(const crdt::ReadTxn& txn,
                                                                             const crdt::XmlFragmentRef& content,
                                                                             const TextPosition& position);
std::expected<RelativeTextRange, YrsMapError> make_relative_text_range(const crdt::ReadTxn& txn,
                                                                       const crdt::XmlFragmentRef& content,
                                                                       const TextPosition& a, const TextPosition& b);
// A block anchor outside `content` does not resolve; the block index is
// clamped to the last block. An offset anchor no longer inside that block's
// text gives the text's start (before) or end (after).
std::expected<TextPosition, YrsMapError> resolve_relative_text_position(const crdt::ReadTxn& txn,
                                                                        const crdt::XmlFragmentRef& content,
                                                                        const RelativeTextPosition& position);
// Start first.
std::expected<std::pair<TextPosition, TextPosition>, YrsMapError> resolve_relative_text_range(
    const crdt::ReadTxn& txn, const crdt::XmlFragmentRef& content, const RelativeTextRange& range);

std::expected<BlockRef, YrsMapError> block_ref_at(const crdt::ReadTxn& txn, const crdt::XmlFragmentRef& content,
                                                  std::uint32_t index);
// The index clamped to block_count - 1; no blocks is UnresolvedTextPosition.
std::expected<std::uint32_t, YrsMapError> resolve_block_ref(const crdt::ReadTxn& txn, std::span<const std::uint8_t> ref,
                                                            std::uint32_t block_count);

struct FragmentBlock {
  crdt::XmlElementRef element;
  crdt::XmlTextRef text;
};
std::expected<FragmentBlock, YrsMapError> fragment_block_at(const crdt::ReadTxn& txn,
                                                            const crdt::XmlFragmentRef& content, std::uint32_t index);

// One span per formatting run (an empty text has none); null and false
// attributes dropped. An embed is UnknownStructuralText "inline embed".
std::expected<std::vector<TextSpan>, YrsMapError> read_text_spans(const crdt::ReadTxn& txn,
                                                                  const crdt::XmlTextRef& text);
// The parts of the spans inside [from, to) in UTF-16 units, attributes kept.
std::expected<std::vector<TextSpan>, YrsMapError> slice_text_spans_utf16(std::span<const TextSpan> spans,
                                                                         std::uint32_t from, std::uint32_t to);
// The byte offset of a UTF-16 offset; inside a surrogate pair or past the end
// is UnresolvedTextPosition.
std::expected<std::size_t, YrsMapError> utf16_offset_to_byte(std::string_view text, std::uint32_t offset);

// Deletes from `start` to `end` (start first), joining the two end blocks;
// the caret is `start`, after. A reversed range, a missing block or an offset
// past a text or inside a surrogate pair is UnresolvedTextPosition, refused
// before anything changes.
std::expected<TextPosition, YrsMapError> delete_text_range(crdt::Transaction& txn, const crdt::XmlFragmentRef& content,
                                                           const TextPosition& start, const TextPosition& end);
// Appends block b's spans to block a and removes block b; b must be a + 1.
// The caret is (a, a's old length, after).
std::expected<TextPosition, YrsMapError> merge_adjacent_blocks(crdt::Transaction& txn,
                                                               const crdt::XmlFragmentRef& content, std::uint32_t a,
                                                               std::uint32_t b);

}  // namespace tarvel::core::yrs_map
