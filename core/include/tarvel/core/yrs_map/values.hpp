#pragma once
// JSON <-> document values under the JSON V1 rules: numbers cross as 64-bit
// floats, integral values within +-2^53 come back as JSON integers, and larger
// integers and non-finite numbers are refused, never rounded. Beside them the
// fixed-key write helpers that every document writer shares.

#include <cstdint>
#include <expected>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/yrs_map/error.hpp"
#include "tarvel/crdt/any.hpp"
#include "tarvel/crdt/types.hpp"

namespace tarvel::crdt {
class Transaction;
}

namespace tarvel::core::yrs_map {

std::expected<nlohmann::json, JsonV1Error> any_to_json_v1(const crdt::Any& value);
// Fails exactly where any_to_json_v1 fails, with the same error, and builds nothing.
std::expected<void, JsonV1Error> check_json_v1(const crdt::Any& value);
std::expected<crdt::Any, JsonV1Error> json_to_crdt_any(const nlohmann::json& value);

// One insert or removal each, inside the caller's write transaction; callers
// validate what they write first.
void crdt_map_insert_any(crdt::Transaction& txn, const crdt::MapRef& map, std::string_view key, crdt::Any value);
crdt::MapRef crdt_map_insert_map(crdt::Transaction& txn, const crdt::MapRef& map, std::string_view key);
void crdt_map_set_mode(crdt::Transaction& txn, const crdt::MapRef& instance, std::string_view mode);
void crdt_map_set_value(crdt::Transaction& txn, const crdt::MapRef& instance, crdt::Any value);
void crdt_map_set_alive(crdt::Transaction& txn, const crdt::MapRef& map, bool alive);
void crdt_map_set_content_version(crdt::Transaction& txn, const crdt::MapRef& instance);
crdt::XmlFragmentRef crdt_map_insert_content_fragment(crdt::Transaction& txn, const crdt::MapRef& instance);
void crdt_map_set_legacy_projection(crdt::Transaction& txn, const crdt::MapRef& instance, std::string_view json_text);
void xml_element_set_kind(crdt::Transaction& txn, const crdt::XmlElementRef& block, std::string_view kind);
void xml_element_set_attribute(crdt::Transaction& txn, const crdt::XmlElementRef& block, std::string_view name,
                               std::string_view value);
void xml_element_remove_indent(crdt::Transaction& txn, const crdt::XmlElementRef& block);

// The block element at `index` of a text fragment and its only child, the text
// node: UnresolvedTextPosition when there is no element there,
// InvalidStructuralText when the element does not hold exactly one text node.
std::expected<std::pair<crdt::XmlElementRef, crdt::XmlTextRef>, YrsMapError> block_element_text(
    const crdt::ReadTxn& txn, const crdt::XmlFragmentRef& fragment, std::uint32_t index);

}  // namespace tarvel::core::yrs_map
