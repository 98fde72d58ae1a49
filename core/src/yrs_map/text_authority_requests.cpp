/*
 * Applies one text request inside the caller's open transaction and returns the resulting caret. A
 * visit over the request variant picks the handler, which turns relative ranges or block
 * references into block indexes and UTF-16 offsets, checks them, and then writes. Checks come
 * early because nothing here rolls back: an error after the first write leaves the earlier changes
 * in the transaction. Positions describe the text as it stood when they were resolved, so the
 * order of deletes, cuts and inserts matters.
 */
#include "text_authority_requests.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/yrs_map/text_blocks.hpp"
#include "tarvel/core/yrs_map/values.hpp"

namespace tarvel::core::yrs_map {

namespace {

using Caret = std::expected<TextPosition, YrsMapError>;
using Range = std::pair<TextPosition, TextPosition>;

// Carries an error over into a result with another value type. `e` must hold an error, which is
// moved out.
template <class T>
std::unexpected<YrsMapError> fail(std::expected<T, YrsMapError>& e) {
  return std::unexpected(std::move(e.error()));
}

// An offset must lie on a character boundary of its block's text: editing
// between the two halves of a surrogate pair would corrupt the character.
std::expected<void, YrsMapError> check_offset(const crdt::ReadTxn& txn, const crdt::XmlFragmentRef& content,
                                              const TextPosition& p) {
  auto block = fragment_block_at(txn, content, p.block);
  if (!block) return std::unexpected(std::move(block.error()));
  // An offset equal to the length is the end of the text and is allowed. In a text of one
  // surrogate pair, of length 2, offsets 0 and 2 are valid and 1 is not.
  if (p.offset > block->text.len(txn)) return std::unexpected(YrsMapError::unresolved_text_position());
  auto byte = utf16_offset_to_byte(block->text.text(txn), p.offset);
  if (!byte) return std::unexpected(std::move(byte.error()));
  return {};
}

// Both ends are checked here, so the handlers can delete, cut or format at them without checking
// again.
std::expected<Range, YrsMapError> resolve_range(const crdt::ReadTxn& txn, const crdt::XmlFragmentRef& content,
                                                const RelativeTextRange& range) {
  auto r = resolve_relative_text_range(txn, content, range);
  if (!r) return r;
  for (const TextPosition* p : {&r->first, &r->second}) {
    if (auto ok = check_offset(txn, content, *p); !ok) return std::unexpected(std::move(ok.error()));
  }
  return r;
}

std::expected<crdt::Any, YrsMapError> to_document_value(const nlohmann::json& value) {
  auto any = json_to_crdt_any(value);
  if (!any) return std::unexpected(YrsMapError::json_v1(std::move(any.error())));
  return std::move(*any);
}

// Null and false mean "not set" and are never stored.
bool unset_attribute(const nlohmann::json& v) { return v.is_null() || (v.is_boolean() && !v.get<bool>()); }

std::expected<crdt::Attrs, YrsMapError> insert_attributes(const utils::JsonBox& attributes) {
  crdt::Attrs attrs;
  const nlohmann::json& object = attributes.get();
  // Attributes that are not a JSON object count as none, not as an error.
  if (!object.is_object()) return attrs;
  for (const auto& [name, value] : object.items()) {
    if (unset_attribute(value)) continue;
    auto any = to_document_value(value);
    if (!any) return std::unexpected(std::move(any.error()));
    attrs.emplace_back(name, std::move(*any));
  }
  return attrs;
}

std::expected<std::uint32_t, YrsMapError> text_length_at(const crdt::ReadTxn& txn,
                                                         const crdt::XmlFragmentRef& content, std::uint32_t index) {
  auto block = fragment_block_at(txn, content, index);
  if (!block) return fail(block);
  return block->text.len(txn);
}

// Removes the text of a block from `offset` to its end and returns its spans.
std::expected<std::vector<TextSpan>, YrsMapError> cut_tail(crdt::Transaction& txn, const crdt::XmlTextRef& text,
                                                           std::uint32_t offset) {
  // The spans must be read before the removal, which takes them out of the document. Cutting hello
  // at 2 returns llo and leaves he; cutting at 5 removes nothing.
  auto spans = read_text_spans(txn, text);
  if (!spans) return spans;
  const std::uint32_t length = text.len(txn);
  auto tail = slice_text_spans_utf16(*spans, offset, length);
  if (!tail) return tail;
  if (offset < length) text.remove_range(txn, offset, length - offset);
  return tail;
}

// Accepts only plain digits that fit in eight bits: 3 parses, while 300, 2a and an empty string
// give no value.
std::optional<std::uint8_t> parse_indent(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->front() < '0' || text->front() > '9') return std::nullopt;
  std::uint8_t v = 0;
  auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), v);
  if (ec != std::errc() || ptr != text->data() + text->size()) return std::nullopt;
  return v;
}

// The kind and indent a split gives the new block.
std::expected<std::pair<BlockKind, std::uint8_t>, YrsMapError> split_kind_indent(const crdt::ReadTxn& txn,
                                                                                  const crdt::XmlElementRef& element) {
  auto name = string_attribute(element_attribute_value(txn, element, "kind"));
  if (!name) return std::unexpected(YrsMapError::invalid_structural_text("block missing kind"));
  auto kind = parse_block_kind(*name);
  if (!kind) return std::unexpected(YrsMapError::unknown_structural_text(*name));
  auto indent = parse_indent(string_attribute(element_attribute_value(txn, element, "indent")));
  // A missing or unparsable indent counts as 0 and one that is too large is capped, so a bad
  // stored indent does not stop a split.
  return std::pair{*kind, std::min<std::uint8_t>(indent.value_or(0), kMaxIndent)};
}

// Resolves the whole list before the caller changes anything, so one bad reference fails the
// request with nothing written. `last` ends as the index of the final reference in list order, and
// keeps its value if the list is empty.
std::expected<std::vector<crdt::XmlElementRef>, YrsMapError> resolve_blocks(const crdt::ReadTxn& txn,
                                                                            const crdt::XmlFragmentRef& content,
                                                                            const std::vector<BlockRef>& refs,
                                                                            std::uint32_t& last) {
  std::vector<crdt::XmlElementRef> out;
  const std::uint32_t count = content.child_count(txn);
  for (const auto& ref : refs) {
    auto index = resolve_block_ref(txn, ref, count);
    if (!index) return fail(index);
    auto block = fragment_block_at(txn, content, *index);
    if (!block) return fail(block);
    out.push_back(block->element);
    last = *index;
  }
  return out;
}

// Has one call operator for each request type, as std::visit requires. It holds references, so it
// must not outlive the transaction or the content.
struct Apply {
  crdt::Transaction& txn;
  const crdt::XmlFragmentRef& content;

  Caret operator()(const InsertTextRequest& r) const {
    auto range = resolve_range(txn, content, r.range);
    if (!range) return fail(range);
    // Converted before the deletion, so an attribute that cannot be stored fails with the text
    // intact.
    auto attrs = insert_attributes(r.attributes);
    if (!attrs) return fail(attrs);
    // An insert replaces its range. The block is looked up after this deletion, at the caret the
    // deletion returns.
    auto caret = delete_text_range(txn, content, range->first, range->second);
    if (!caret) return caret;
    auto block = fragment_block_at(txn, content, caret->block);
    if (!block) return fail(block);
    block->text.insert(txn, caret->offset, r.text, *attrs);
    // The caret moves by UTF-16 units, not bytes: é inserted at offset 3 puts it at 4, although é
    // takes two bytes in UTF-8.
    return TextPosition{caret->block, caret->offset + utf16_length(r.text), true};
  }

  Caret operator()(const DeleteTextRequest& r) const {
    auto range = resolve_range(txn, content, r.range);
    if (!range) return fail(range);
    auto caret = delete_text_range(txn, content, range->first, range->second);
    if (!caret) return caret;
    // Removing what follows the start of the range does not move that start, so it serves as the
    // caret.
    return TextPosition{range->first.block, range->first.offset, true};
  }

  Caret operator()(const SplitBlockRequest& r) const {
    auto range = resolve_range(txn, content, r.range);
    if (!range) return fail(range);
    const TextPosition at = range->first;
    auto block = fragment_block_at(txn, content, at.block);
    if (!block) return fail(block);
    // Read ahead of the deletion, so a block with a missing or unknown kind fails before anything
    // is written.
    auto kind_indent = split_kind_indent(txn, block->element);
    if (!kind_indent) return fail(kind_indent);
    if (auto caret = delete_text_range(txn, content, range->first, range->second); !caret) return caret;
    // The range is gone by now, so its start is the split point. With cd selected in abcdef, the
    // text is abef here; cutting at 2 leaves ab and carries ef into the new block.
    auto tail = cut_tail(txn, block->text, at.offset);
    if (!tail) return fail(tail);
    TextBlock next;
    // A split at the end of the text has no tail, and the new block then gets a single empty span.
    next.spans = tail->empty() ? std::vector<TextSpan>{TextSpan{}} : std::move(*tail);
    next.kind = kind_indent->first;
    next.indent = kind_indent->second;
    if (auto inserted = insert_text_block(txn, content, at.block + 1, next); !inserted) return fail(inserted);
    return TextPosition{at.block + 1, 0, true};
  }

  Caret operator()(const MergeWithNextRequest& r) const {
    const std::uint32_t count = content.child_count(txn);
    auto i = resolve_block_ref(txn, r.block, count);
    if (!i) return fail(i);
    // The last block has nothing to merge with, so the request succeeds unchanged with the caret
    // at the end of that block.
    if (*i + 1 < count) return merge_adjacent_blocks(txn, content, *i, *i + 1);
    auto length = text_length_at(txn, content, *i);
    if (!length) return fail(length);
    return TextPosition{*i, *length, true};
  }

  Caret operator()(const MergeWithPreviousRequest& r) const {
    auto i = resolve_block_ref(txn, r.block, content.child_count(txn));
    if (!i) return fail(i);
    // The first block has no predecessor, and *i - 1 would wrap around in unsigned arithmetic.
    if (*i == 0) return TextPosition{0, 0, true};
    return merge_adjacent_blocks(txn, content, *i - 1, *i);
  }

  Caret operator()(const SetBlockKindRequest& r) const {
    std::uint32_t last = 0;
    auto elements = resolve_blocks(txn, content, r.blocks, last);
    if (!elements) return fail(elements);
    for (const auto& element : *elements) {
      xml_element_set_kind(txn, element, block_kind_name(r.kind));
      // Only a change to paragraph drops the indent; blocks given another kind keep theirs.
      if (r.kind == BlockKind::paragraph) xml_element_remove_indent(txn, element);
    }
    return TextPosition{last, 0, true};
  }

  Caret operator()(const SetIndentRequest& r) const {
    // Too deep an indent is refused, not capped, and before any block is touched.
    if (r.indent > kMaxIndent) return std::unexpected(YrsMapError::structural_text_limit("indent"));
    std::uint32_t last = 0;
    auto elements = resolve_blocks(txn, content, r.blocks, last);
    if (!elements) return fail(elements);
    for (const auto& element : *elements) {
      // Zero is stored as a missing attribute, which split_kind_indent reads back as 0.
      if (r.indent == 0) {
        xml_element_remove_indent(txn, element);
      } else {
        xml_element_set_attribute(txn, element, "indent", std::to_string(r.indent));
      }
    }
    return TextPosition{last, 0, true};
  }

  Caret operator()(const FormatTextRequest& r) const {
    auto range = resolve_range(txn, content, r.range);
    if (!range) return fail(range);
    const auto [start, end] = *range;
    // Null and false are stored as "not set", so both remove the attribute.
    crdt::Any value;
    if (r.value && !unset_attribute(r.value->get())) {
      auto converted = to_document_value(r.value->get());
      if (!converted) return fail(converted);
      value = std::move(*converted);
    }
    // All texts are collected before the first format call, so a block that cannot be read leaves
    // the formatting untouched.
    std::vector<crdt::XmlTextRef> texts;
    for (std::uint32_t k = start.block; k <= end.block; ++k) {
      auto block = fragment_block_at(txn, content, k);
      if (!block) return fail(block);
      texts.push_back(block->text);
    }
    const crdt::Attrs attrs{{r.attribute, value}};
    for (std::uint32_t k = start.block; k <= end.block; ++k) {
      const crdt::XmlTextRef& text = texts[k - start.block];
      // Only the outer blocks are cut short. From block 1 offset 3 to block 3 offset 2, this
      // covers block 1 from 3 to its end, the whole of block 2, and block 3 from 0 to 2.
      const std::uint32_t from = k == start.block ? start.offset : 0;
      const std::uint32_t to = k == end.block ? end.offset : text.len(txn);
      // An empty piece is skipped, as when the range ends at offset 0 of its last block; the test
      // also keeps the unsigned subtraction from wrapping.
      if (to > from) text.format(txn, from, to - from, attrs);
    }
    return TextPosition{end.block, end.offset, end.after};
  }

  Caret operator()(const PasteBlocksRequest& r) const {
    auto range = resolve_range(txn, content, r.range);
    if (!range) return fail(range);
    // The pasted blocks are checked in full before the selected text is deleted, so a refused
    // paste does not cost the user the selection.
    for (const auto& b : r.blocks) {
      if (b.indent > kMaxIndent) return std::unexpected(YrsMapError::structural_text_limit("indent"));
    }
    if (auto ok = check_text_blocks_writable(r.blocks); !ok) return std::unexpected(std::move(ok.error()));
    auto caret = delete_text_range(txn, content, range->first, range->second);
    if (!caret) return caret;
    const std::uint32_t i = range->first.block;
    const std::uint32_t o = range->first.offset;
    // Pasting nothing still deletes the range.
    if (r.blocks.empty()) return TextPosition{i, o, true};

    auto block = fragment_block_at(txn, content, i);
    if (!block) return fail(block);
    // The text behind the paste point is set aside and put back after the last pasted block.
    // Pasting X and Y into block 0 between ab and cd gives abX and Ycd, with the caret in block 1
    // at offset 1.
    auto tail = cut_tail(txn, block->text, o);
    if (!tail) return fail(tail);
    // The first pasted block gives only its spans; the block already there keeps its own kind and
    // indent.
    if (auto ok = insert_text_spans(txn, block->text, r.blocks.front().spans); !ok) return std::unexpected(ok.error());
    // With a single pasted block the loop does not run, and the tail returns to the text it was
    // cut from.
    crdt::XmlTextRef last = block->text;
    for (std::uint32_t j = 1; j < r.blocks.size(); ++j) {
      auto inserted = insert_text_block(txn, content, i + j, r.blocks[j]);
      if (!inserted) return fail(inserted);
      last = inserted->second;
    }
    // Measured before the tail goes back, so the caret lands between the pasted text and the old
    // text.
    const std::uint32_t offset = last.len(txn);
    if (auto ok = insert_text_spans(txn, last, *tail); !ok) return std::unexpected(ok.error());
    return TextPosition{i + static_cast<std::uint32_t>(r.blocks.size()) - 1, offset, true};
  }
};

}  // namespace

// Does not commit. The caller owns the transaction and decides what happens to it, also after an
// error.
std::expected<TextPosition, YrsMapError> apply_text_request(crdt::Transaction& txn,
                                                            const crdt::XmlFragmentRef& content,
                                                            const TextRequest& request) {
  return std::visit(Apply{txn, content}, request);
}

}  // namespace tarvel::core::yrs_map
