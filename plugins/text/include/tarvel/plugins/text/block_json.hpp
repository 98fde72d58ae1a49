#pragma once
// The JSON form of rich blocks, as the text components store it:
//   {"type": "paragraph", "spans": [{"text": "a", "bold": true}]}
//   {"type": "bulletList" | "numberedList", "items": [{"spans": [...], "indentLevel": 2}]}
// Objects serialize with their keys in ascending byte order.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/plugins/text/components/rich_text.hpp"

namespace tarvel::plugin_text {

nlohmann::json span_to_json(const TextSpan& span);
nlohmann::json list_item_to_json(const ListItem& item);
// The JSON values of the blocks, for the caller to wrap in an array.
std::vector<nlohmann::json> blocks_to_json(std::span<const TextBlock> blocks);
// The array of `blocks_to_json`.
nlohmann::json blocks_to_json_array(std::span<const TextBlock> blocks);

// What one reading of outside text takes at most: paragraphs and list items,
// spans, and bytes of text; the rest is left out with one warning.
inline constexpr std::size_t kMaxTextBlocks = 10000;
inline constexpr std::size_t kMaxTextSpans = 20000;
inline constexpr std::size_t kMaxTextBytes = 100000;

// Plain text from outside within the same bounds: at most kMaxTextBlocks lines
// and kMaxTextBytes bytes, cut at a character boundary, with one warning.
std::string_view bounded_plain_text(std::string_view text);

// The readers never fail: what they cannot use they skip or default. Each
// takes a JSON array's elements; any other value reads as no elements.
// Blocks whose span or item list comes out empty are left out.
std::vector<TextBlock> blocks_from_json(const nlohmann::json& blocks);
// Items without spans are left out; "indentLevel" is an unsigned integer or 0.
std::vector<ListItem> list_items_from_json(const nlohmann::json& items);
// One span per element: an element that is not an object is an empty plain
// span. A "fontSize" that is not a positive finite number is refused.
std::vector<TextSpan> spans_from_json(const nlohmann::json& spans);

// A hex text after any number of '#' (only the low 24 bits count), or an
// array [r, g, b] / [r, g, b, a]; anything else, and no value, is the default
// dark grey. Channels are clamped to 0..1.
Colour color_from_json(const nlohmann::json* value);

}  // namespace tarvel::plugin_text
