#pragma once
// Structural rich text: the JSON "blocks" array of a text component and its
// document form, an XML fragment of "block" elements, each holding one text
// node whose formatting runs are the spans.
//
//   <block kind="bullet" indent="2" tarvel-extra='{"id":"a"}'>text runs</block>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/yrs_map/error.hpp"
#include "tarvel/crdt/types.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::crdt {
class Transaction;
}

namespace tarvel::core::yrs_map {

enum class BlockKind : std::uint8_t { paragraph = 0, bullet = 1, numbered = 2 };

inline constexpr std::uint8_t kMaxIndent = 8;

// JSON members that hold "none" are null boxes.
struct TextSpan {
  std::string text;            // UTF-8, may be empty
  utils::JsonBox attributes;   // object of formatting attributes, or null
  friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

struct TextBlock {
  std::vector<TextSpan> spans;  // at least one
  utils::JsonBox extra;         // the block's own keys this model does not read, or null
  utils::JsonBox group_extra;   // the enclosing list's such keys (first block of a list), or null
  BlockKind kind = BlockKind::paragraph;
  std::uint8_t indent = 0;  // 0..8; always 0 for a paragraph read from JSON
  friend bool operator==(const TextBlock&, const TextBlock&) = default;
};

// "paragraph", "bullet", "numbered".
std::string_view block_kind_name(BlockKind kind);
std::optional<BlockKind> parse_block_kind(std::string_view name);

// JSON -> blocks; never empty (nothing gives one empty paragraph). `blocks`
// may be null; a value that is not an array holds no blocks.
std::expected<std::vector<TextBlock>, YrsMapError> parse_text_blocks_json(const nlohmann::json* blocks);
// The spans of a paragraph or list item object; never empty.
std::expected<std::vector<TextSpan>, YrsMapError> parse_text_spans_json(const nlohmann::json& object);

nlohmann::json text_spans_to_json(std::span<const TextSpan> spans);
nlohmann::json text_blocks_to_json(std::span<const TextBlock> blocks);

// Checks that every span attribute has a document form and every extra object
// can be written as text, so that a writer can refuse before touching anything.
std::expected<void, YrsMapError> check_text_blocks_writable(std::span<const TextBlock> blocks);

// Inserts a "block" element at `index` (at most the child count) with its text node.
std::expected<std::pair<crdt::XmlElementRef, crdt::XmlTextRef>, YrsMapError> insert_text_block(
    crdt::Transaction& txn, const crdt::XmlFragmentRef& content, std::uint32_t index, const TextBlock& block);
// Appends the spans at the end of the text node, each with exactly its own
// attributes (null and false ones left out). Nothing is inserted on failure.
std::expected<void, YrsMapError> insert_text_spans(crdt::Transaction& txn, const crdt::XmlTextRef& text,
                                                   std::span<const TextSpan> spans);

// An absent or empty object gives none; otherwise its compact JSON text.
std::expected<std::optional<std::string>, YrsMapError> encode_extra_text_attributes(const nlohmann::json& object);
// A string attribute must be the JSON text of an object; anything else gives none (null).
std::expected<utils::JsonBox, YrsMapError> parse_extra_text_attributes(const std::optional<crdt::Value>& value);

// The raw value of an element attribute (string or not), none when unset.
std::optional<crdt::Value> element_attribute_value(const crdt::ReadTxn& txn, const crdt::XmlElementRef& element,
                                                   std::string_view name);
// The text of a string value; none for every other value.
std::optional<std::string> string_attribute(const std::optional<crdt::Value>& value);

std::expected<crdt::XmlTextRef, YrsMapError> single_xml_text_child(const crdt::ReadTxn& txn,
                                                                   const crdt::XmlElementRef& block);
// Never empty: a fragment without blocks is InvalidStructuralText "content has no blocks".
std::expected<std::vector<TextBlock>, YrsMapError> read_text_blocks(const crdt::ReadTxn& txn,
                                                                    const crdt::XmlFragmentRef& content);

// Length of UTF-8 text in UTF-16 code units.
std::uint32_t utf16_length(std::string_view text);

}  // namespace tarvel::core::yrs_map
