/*
 * Maps caret positions, given as a block index and a UTF-16 offset, to anchors that survive
 * concurrent edits and back again, and carries out the deletes and merges that span blocks. A
 * stored position has two anchors: one picks the block in the fragment, the other the place inside
 * that block's text. Resolving finds the block first and then the offset, falling back to an edge
 * of the block when the text anchor no longer lies in it. The editing functions read and check
 * what they need before they remove anything, and return the caret to show afterwards.
 */
#include "tarvel/core/yrs_map/text_positions.hpp"

#include <algorithm>
#include <variant>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/yrs_map/values.hpp"
#include "tarvel/crdt/doc.hpp"
#include "tarvel/crdt/relative_position.hpp"

namespace tarvel::core::yrs_map {

using nlohmann::json;

namespace {

YrsMapError unresolved() { return YrsMapError::unresolved_text_position(); }

// The sign says which neighbour an anchor sticks to, and resolve_relative_text_position turns it
// back into the after flag.
constexpr std::int32_t kAssocAfter = 0;
constexpr std::int32_t kAssocBefore = -1;

// Where a decoded anchor stands now: nullopt when it is undecodable or its
// item or type is unknown or collected.
std::optional<crdt::AbsolutePosition> resolve_anchor(const crdt::ReadTxn& txn, std::span<const std::uint8_t> bytes) {
  auto decoded = crdt::decode_relative_position(bytes);
  if (!decoded) return std::nullopt;
  return crdt::resolve_relative_position(txn, *decoded);
}

// The caret's block index from an anchor that must lie in `content`.
std::expected<std::uint32_t, YrsMapError> resolve_block_anchor(const crdt::ReadTxn& txn,
                                                               const crdt::XmlFragmentRef& content,
                                                               std::span<const std::uint8_t> anchor) {
  auto at = resolve_anchor(txn, anchor);
  // An anchor into another type has no index here.
  if (!at || at->type != content) return std::unexpected(unresolved());
  const std::uint32_t count = content.child_count(txn);
  if (count == 0) return std::unexpected(unresolved());
  // An index just past the last block falls back to the last one: index 2 with 2 blocks left gives
  // 1. The empty case has to be refused first, since count - 1 would wrap.
  return std::min(at->index, count - 1);
}

// Offsets inside a surrogate pair or past the end cannot be edited at.
std::expected<void, YrsMapError> check_offset(std::string_view text, std::uint32_t offset) {
  if (auto b = utf16_offset_to_byte(text, offset); !b) return std::unexpected(std::move(b.error()));
  return {};
}

}  // namespace

// Walks the lead bytes and adds up units until it reaches offset. For "a", a four-byte emoji and
// "b", offset 1 gives byte 1, offset 3 gives byte 5 and offset 4 gives 6, the size; offset 2
// splits the pair and offset 5 lies past the end, so both fail.
std::expected<std::size_t, YrsMapError> utf16_offset_to_byte(std::string_view text, std::uint32_t offset) {
  if (offset == 0) return std::size_t{0};
  std::uint64_t units = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    // Tested before this character is counted, so the result is the byte where the character at
    // offset begins.
    if (units == offset) return i;
    units += c >= 0xF0 ? 2 : 1;  // four-byte sequences are surrogate pairs
    if (units > offset) return std::unexpected(unresolved());
  }
  if (units == offset) return text.size();
  return std::unexpected(unresolved());
}

// Cuts the range from up to but not including to, and keeps each piece's attributes. With spans
// "ab" and "cd", the range 1 to 3 gives "b" and "c". A cut inside a surrogate pair is an error.
std::expected<std::vector<TextSpan>, YrsMapError> slice_text_spans_utf16(std::span<const TextSpan> spans,
                                                                         std::uint32_t from, std::uint32_t to) {
  std::vector<TextSpan> out;
  std::uint64_t start = 0;
  for (const auto& span : spans) {
    const std::uint32_t len = utf16_length(span.text);
    // lo and hi are the range seen from this span's start, held between 0 and its length. The
    // comparisons come before the subtractions because the values are unsigned.
    const std::uint64_t lo = from > start ? from - start : 0;
    const std::uint64_t hi = std::min<std::uint64_t>(to > start ? to - start : 0, len);
    // Spans outside the range and empty spans leave nothing behind, so the result can be an empty
    // vector.
    if (lo < hi) {
      auto b = utf16_offset_to_byte(span.text, static_cast<std::uint32_t>(lo));
      if (!b) return std::unexpected(std::move(b.error()));
      auto e = utf16_offset_to_byte(span.text, static_cast<std::uint32_t>(hi));
      if (!e) return std::unexpected(std::move(e.error()));
      out.push_back(TextSpan{span.text.substr(*b, *e - *b), span.attributes});
    }
    start += len;
  }
  return out;
}

std::expected<FragmentBlock, YrsMapError> fragment_block_at(const crdt::ReadTxn& txn,
                                                            const crdt::XmlFragmentRef& content, std::uint32_t index) {
  auto block = block_element_text(txn, content, index);
  if (!block) return std::unexpected(std::move(block.error()));
  return FragmentBlock{block->first, block->second};
}

// Applies the same rules to runs as read_text_blocks, except that a text without runs gives an
// empty vector and not one empty span.
std::expected<std::vector<TextSpan>, YrsMapError> read_text_spans(const crdt::ReadTxn& txn,
                                                                  const crdt::XmlTextRef& text) {
  std::vector<TextSpan> spans;
  for (auto& run : text.runs(txn)) {
    auto* s = std::get_if<std::string>(&run.insert);
    if (!s) return std::unexpected(YrsMapError::unknown_structural_text("inline embed"));
    json attrs = json::object();
    for (const auto& [name, value] : run.attributes) {
      if (value.is_null() || (value.as_bool() && !*value.as_bool())) continue;
      auto j = any_to_json_v1(value);
      if (!j) return std::unexpected(YrsMapError::json_v1(std::move(j.error())));
      attrs[name] = std::move(*j);
    }
    // No attributes is null, as when the blocks are read whole.
    spans.push_back(TextSpan{std::move(*s), attrs.empty() ? utils::JsonBox() : utils::JsonBox(std::move(attrs))});
  }
  return spans;
}

std::expected<RelativeTextPosition, YrsMapError> make_relative_text_position(const crdt::ReadTxn& txn,
                                                                             const crdt::XmlFragmentRef& content,
                                                                             const TextPosition& position) {
  auto block = fragment_block_at(txn, content, position.block);
  if (!block) return std::unexpected(std::move(block.error()));
  // An offset equal to the length is allowed and puts the caret at the end of the text.
  if (position.offset > block->text.len(txn)) return std::unexpected(unresolved());
  RelativeTextPosition out;
  // The block anchor always sticks to the block at that index, whatever position.after says, so
  // blocks inserted before it do not change which block is meant.
  out.block_anchor =
      crdt::encode_relative_position(crdt::relative_position_from_index(txn, content, position.block, kAssocAfter));
  // At the end of the text (after) the library scopes the anchor to the text itself.
  out.offset_anchor = crdt::encode_relative_position(crdt::relative_position_from_index(
      txn, block->text, position.offset, position.after ? kAssocAfter : kAssocBefore));
  return out;
}

// Fails as a whole if either end does. The order of a and b is kept as given; sorting is left to
// resolve_relative_text_range.
std::expected<RelativeTextRange, YrsMapError> make_relative_text_range(const crdt::ReadTxn& txn,
                                                                       const crdt::XmlFragmentRef& content,
                                                                       const TextPosition& a, const TextPosition& b) {
  auto first = make_relative_text_position(txn, content, a);
  if (!first) return std::unexpected(std::move(first.error()));
  auto second = make_relative_text_position(txn, content, b);
  if (!second) return std::unexpected(std::move(second.error()));
  return RelativeTextRange{std::move(*first), std::move(*second)};
}

std::expected<TextPosition, YrsMapError> resolve_relative_text_position(const crdt::ReadTxn& txn,
                                                                        const crdt::XmlFragmentRef& content,
                                                                        const RelativeTextPosition& position) {
  auto index = resolve_block_anchor(txn, content, position.block_anchor);
  if (!index) return std::unexpected(std::move(index.error()));
  auto block = fragment_block_at(txn, content, *index);
  if (!block) return std::unexpected(std::move(block.error()));
  auto decoded = crdt::decode_relative_position(position.offset_anchor);
  // Bytes that do not decode are an error, unlike an anchor that decodes but no longer leads into
  // this block.
  if (!decoded) return std::unexpected(unresolved());
  const bool after = decoded->assoc >= 0;
  const std::uint32_t len = block->text.len(txn);
  // Starts from the fallback edge, which the anchor below may replace: in a text of length 5 it is
  // offset 5 for an anchor that sticks after and 0 for one that sticks before.
  TextPosition out{*index, after ? len : 0, after};
  // Content that moved to another block, or is gone, leaves the caret at the
  // block's edge on the side it stuck to.
  auto at = crdt::resolve_relative_position(txn, *decoded);
  if (at && at->type == block->text) out.offset = std::min(at->index, len);
  return out;
}

// Returns the two ends in document order, compared by block and then by offset, so the result does
// not tell which end was first in range. delete_text_range needs this order, as it refuses an end
// block before the start block.
std::expected<std::pair<TextPosition, TextPosition>, YrsMapError> resolve_relative_text_range(
    const crdt::ReadTxn& txn, const crdt::XmlFragmentRef& content, const RelativeTextRange& range) {
  auto a = resolve_relative_text_position(txn, content, range.first);
  if (!a) return std::unexpected(std::move(a.error()));
  auto b = resolve_relative_text_position(txn, content, range.second);
  if (!b) return std::unexpected(std::move(b.error()));
  const bool a_first = a->block < b->block || (a->block == b->block && a->offset <= b->offset);
  if (a_first) return std::pair{*a, *b};
  return std::pair{*b, *a};
}

// Makes a reference to a whole block, which resolve_block_ref turns back into an index after the
// document has changed.
std::expected<BlockRef, YrsMapError> block_ref_at(const crdt::ReadTxn& txn, const crdt::XmlFragmentRef& content,
                                                  std::uint32_t index) {
  if (index >= content.child_count(txn)) return std::unexpected(unresolved());
  return crdt::encode_relative_position(crdt::relative_position_from_index(txn, content, index, kAssocAfter));
}

std::expected<std::uint32_t, YrsMapError> resolve_block_ref(const crdt::ReadTxn& txn, std::span<const std::uint8_t> ref,
                                                            std::uint32_t block_count) {
  auto at = resolve_anchor(txn, ref);
  if (!at || block_count == 0) return std::unexpected(unresolved());
  // A reference that resolves past the end gives the last block; the zero test above keeps the
  // subtraction from wrapping.
  return std::min(at->index, block_count - 1);
}

// Across blocks, the first block keeps its element and takes over what follows end in the last
// block. For "hello", "mid" and "world" with start (0, 2) and end (2, 3), the tail is "ld", the
// first block becomes "held", the other two blocks go and the caret stays at (0, 2).
std::expected<TextPosition, YrsMapError> delete_text_range(crdt::Transaction& txn, const crdt::XmlFragmentRef& content,
                                                           const TextPosition& start, const TextPosition& end) {
  // Everything is checked before the first change: a reversed range, a
  // missing block or an offset that splits a character would corrupt the text.
  if (end.block < start.block) return std::unexpected(unresolved());
  auto first = fragment_block_at(txn, content, start.block);
  if (!first) return std::unexpected(std::move(first.error()));
  const std::string first_text = first->text.text(txn);
  if (auto ok = check_offset(first_text, start.offset); !ok) return std::unexpected(std::move(ok.error()));
  const TextPosition caret{start.block, start.offset, true};

  if (start.block == end.block) {
    if (auto ok = check_offset(first_text, end.offset); !ok) return std::unexpected(std::move(ok.error()));
    // Equal offsets remove nothing and still return the caret.
    if (start.offset < end.offset) first->text.remove_range(txn, start.offset, end.offset - start.offset);
    return caret;
  }

  auto last = fragment_block_at(txn, content, end.block);
  if (!last) return std::unexpected(std::move(last.error()));
  auto last_spans = read_text_spans(txn, last->text);
  if (!last_spans) return std::unexpected(std::move(last_spans.error()));
  const std::uint32_t last_len = last->text.len(txn);
  if (end.offset > last_len) return std::unexpected(unresolved());
  // Copied out now because the last block is removed further down. The slice also refuses an
  // end.offset inside a surrogate pair; at the very end of the text the tail is empty.
  auto tail = slice_text_spans_utf16(*last_spans, end.offset, last_len);
  if (!tail) return std::unexpected(std::move(tail.error()));

  const std::uint32_t first_len = first->text.len(txn);
  // The rest of the first block must go before the tail is added, since insert_text_spans appends
  // at the end of the text.
  if (start.offset < first_len) first->text.remove_range(txn, start.offset, first_len - start.offset);
  if (auto ok = insert_text_spans(txn, first->text, *tail); !ok) return std::unexpected(std::move(ok.error()));
  // Removes the blocks after the first up to and including the last, so from start 0 to end 2 it
  // takes two blocks, beginning at index 1.
  content.remove_range(txn, start.block + 1, end.block - start.block);
  return caret;
}

// Appends the text of b to a and removes b, so the merged block keeps the element and attributes
// of a. Merging "ab" with "cd" gives "abcd" with the caret at offset 2, where the two met.
std::expected<TextPosition, YrsMapError> merge_adjacent_blocks(crdt::Transaction& txn,
                                                               const crdt::XmlFragmentRef& content, std::uint32_t a,
                                                               std::uint32_t b) {
  // Only a block and the one right after it merge; anything else would move
  // the caret's block or remove the block just appended to.
  if (a == UINT32_MAX || b != a + 1) return std::unexpected(unresolved());
  auto into = fragment_block_at(txn, content, a);
  if (!into) return std::unexpected(std::move(into.error()));
  auto from = fragment_block_at(txn, content, b);
  if (!from) return std::unexpected(std::move(from.error()));
  // Taken before the append, because afterwards the length would give the end of the merged text
  // and not the join.
  const std::uint32_t len = into->text.len(txn);
  auto spans = read_text_spans(txn, from->text);
  if (!spans) return std::unexpected(std::move(spans.error()));
  // Appending comes before the removal: if the formatting cannot be converted, insert_text_spans
  // returns without a change and both blocks are still there.
  if (auto ok = insert_text_spans(txn, into->text, *spans); !ok) return std::unexpected(std::move(ok.error()));
  content.remove_range(txn, b, 1);
  return TextPosition{a, len, true};
}

}  // namespace tarvel::core::yrs_map
