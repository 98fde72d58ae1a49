#pragma once
// The JSON form of rich blocks, as the text components store it:
//   {"type": "paragraph", "spans": [{"text": "a", "bold": true}]}
//   {"type": "bulletList" | "numberedList", "items": [{"spans": [...], "indentLevel": 2}]}
// Objects serialize with their keys in ascending byte order.

#include <span>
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

// Never fails: entries it cannot read are left out, and so are blocks whose
// span or item list comes out empty.
std::vector<TextBlock> blocks_from_json(const nlohmann::json& blocks);

}  // namespace tarvel::plugin_text
