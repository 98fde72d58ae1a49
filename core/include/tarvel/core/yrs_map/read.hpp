#pragma once
// Reading the entities root back into JSON: the entities snapshot
// {"entities": [{"id", "components"}]} of every live entity, sorted by id,
// each entity's live components sorted by key. Every shape rule of the
// layout is checked; the first violation fails the whole read.

#include <cstdint>
#include <expected>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/yrs_map/error.hpp"
#include "tarvel/crdt/types.hpp"

namespace tarvel::crdt {
class Doc;
class ReadTxn;
}  // namespace tarvel::crdt

namespace tarvel::core::yrs_map {

std::expected<nlohmann::json, YrsMapError> read_entities_snapshot(crdt::Doc& doc);
// None for a dead entity.
std::expected<std::optional<nlohmann::json>, YrsMapError> read_entity_json(const crdt::ReadTxn& txn, std::uint64_t id,
                                                                           const crdt::MapRef& entity);
// One live component instance as its component object.
std::expected<nlohmann::json, YrsMapError> read_component_json(const crdt::ReadTxn& txn, std::string_view key,
                                                               const crdt::MapRef& instance);
nlohmann::json entities_object(nlohmann::json array);

// True, false, or none when "alive" is missing or not a boolean.
std::optional<bool> alive_flag(const crdt::ReadTxn& txn, const crdt::MapRef& map);
std::expected<bool, YrsMapError> read_alive_flag(const crdt::ReadTxn& txn, const crdt::MapRef& map);
std::expected<crdt::XmlFragmentRef, YrsMapError> read_content_fragment(const crdt::ReadTxn& txn,
                                                                       const crdt::MapRef& instance);
bool is_crdt_text_instance(const crdt::ReadTxn& txn, const crdt::MapRef& instance);

// The nested map under a key; none when missing or of another kind.
std::optional<crdt::MapRef> map_at(const crdt::ReadTxn& txn, const crdt::MapRef& map, std::string_view key);
// The plain value under a key; none when missing or a shared type.
std::optional<crdt::Any> any_at(const crdt::ReadTxn& txn, const crdt::MapRef& map, std::string_view key);

}  // namespace tarvel::core::yrs_map
