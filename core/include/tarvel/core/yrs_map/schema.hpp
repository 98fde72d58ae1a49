#pragma once
// How a board lives in its document: the root names, the per-board table of
// component storage modes and entity-reference paths, entity id keys and the
// schema version that decides whether text is stored structurally.
//
//   "meta"     { "schema_version": number }
//   "entities" { "<id>": { "alive": bool, "components": { "<key>": instance } } }
//   instance   { "alive", "mode", and by mode "fields" | "value" | "content_version", "content" }

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/yrs_map/error.hpp"

namespace tarvel::crdt {
class Doc;
class ReadTxn;
}  // namespace tarvel::crdt

namespace tarvel::core {
class ComponentRegistry;
}

namespace tarvel::core::yrs_map {

inline constexpr std::string_view kMetaRoot = "meta";
inline constexpr std::string_view kEntitiesRoot = "entities";

inline constexpr std::string_view kModeFieldLww = "field_lww";
inline constexpr std::string_view kModeOpaque = "opaque";
inline constexpr std::string_view kModeCrdtText = "crdt_text";

std::string_view storage_mode_name(StorageMode mode);

// Built by the board session from its component registry and kept with the document.
struct DocSchemaTable {
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  template <class V>
  using KeyMap = std::unordered_map<std::string, V, Hash, std::equal_to<>>;

  // Only keys whose mode is not field_lww.
  KeyMap<StorageMode> storage_modes;
  // Only keys whose factory declares at least one dotted entity-reference path.
  KeyMap<std::vector<std::string>> entity_ref_paths;

  // A key the table does not hold is field_lww.
  StorageMode mode(std::string_view key) const;
  bool is_crdt_text(std::string_view key) const { return mode(key) == StorageMode::crdt_text; }
};

DocSchemaTable doc_schema_table_from_registry(const ComponentRegistry& registry);

// Decimal text of an unsigned 64-bit id: no sign, no leading zeros.
std::string entity_id_key(std::uint64_t id);
// The id that entity_id_key writes as this text; BadEntityId for any other text ("007", "-1",
// 2^64), so that no two keys of the entities root name one entity.
std::expected<std::uint64_t, YrsMapError> parse_entity_id_key(std::string_view key);

// "meta"/"schema_version" as an unsigned integer (saturating above 2^64), or
// UnexpectedShape "missing meta root" / "invalid schema_version".
std::expected<std::uint64_t, YrsMapError> read_schema_version(crdt::Doc& doc);
// Whether crdt_text components are created as structural text (version 2 or
// more); any failure to read the version means a legacy document.
bool stores_structural_text(crdt::Doc& doc);

}  // namespace tarvel::core::yrs_map
