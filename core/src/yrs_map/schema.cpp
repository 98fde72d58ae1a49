/*
 * Maps component keys to the way their data is stored, converts entity ids to and from map keys,
 * and reads the document's schema version. The table built from the registry holds just the
 * exceptions: a key missing from it is field_lww. Malformed ids and versions come back as errors,
 * while the structural text check turns a version it cannot read into a plain no.
 */
#include "tarvel/core/yrs_map/schema.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <variant>

#include "tarvel/core/component_registry.hpp"
#include "tarvel/crdt/doc.hpp"

namespace tarvel::core::yrs_map {

std::string_view storage_mode_name(StorageMode mode) {
  switch (mode) {
    case StorageMode::opaque: return kModeOpaque;
    case StorageMode::crdt_text: return kModeCrdtText;
    case StorageMode::field_lww: break;
  }
  return kModeFieldLww;
}

StorageMode DocSchemaTable::mode(std::string_view key) const {
  auto it = storage_modes.find(key);
  return it == storage_modes.end() ? StorageMode::field_lww : it->second;
}

DocSchemaTable doc_schema_table_from_registry(const ComponentRegistry& registry) {
  DocSchemaTable table;
  registry.for_each_factory([&](const ComponentFactory& f) {
    std::string key(f.component_key());
    const auto mode = f.storage_mode();
    // Any other number leaves no entry here, and mode() then answers field_lww for the key.
    if (mode == static_cast<std::uint8_t>(StorageMode::opaque)) table.storage_modes[key] = StorageMode::opaque;
    if (mode == static_cast<std::uint8_t>(StorageMode::crdt_text)) table.storage_modes[key] = StorageMode::crdt_text;
    auto refs = f.entity_ref_fields();
    if (!refs.empty()) table.entity_ref_paths[key] = std::vector<std::string>(refs.begin(), refs.end());
  });
  return table;
}

std::string entity_id_key(std::uint64_t id) { return std::to_string(id); }

std::expected<std::uint64_t, YrsMapError> parse_entity_id_key(std::string_view key) {
  std::uint64_t id = 0;
  const char* end = key.data() + key.size();
  if (key.empty() || key.front() < '0' || key.front() > '9') return std::unexpected(YrsMapError::bad_entity_id());
  // Each id has one spelling, the one entity_id_key writes: 0 passes, 007 fails.
  if (key.size() > 1 && key.front() == '0') return std::unexpected(YrsMapError::bad_entity_id());
  auto [ptr, ec] = std::from_chars(key.data(), end, id);
  // from_chars stops at the first non-digit, so 12a leaves ptr short of end; 18446744073709551616
  // overflows and sets ec.
  if (ec != std::errc() || ptr != end) return std::unexpected(YrsMapError::bad_entity_id());
  return id;
}

std::expected<std::uint64_t, YrsMapError> read_schema_version(crdt::Doc& doc) {
  // Checked first because get_or_insert_map would create the missing root.
  if (!doc.has_root(kMetaRoot)) return std::unexpected(YrsMapError::unexpected_shape("missing meta root"));
  auto meta = doc.get_or_insert_map(kMetaRoot);
  auto value = meta.get(doc.read(), "schema_version");
  const crdt::Any* any = value ? std::get_if<crdt::Any>(&*value) : nullptr;
  const double* x = any ? any->as_number() : nullptr;
  if (!x || !std::isfinite(*x) || *x < 0 || std::trunc(*x) != *x)
    return std::unexpected(YrsMapError::unexpected_shape("invalid schema_version"));
  // The bound is 2^64, one past the largest result; casting such a double is undefined, so the
  // version saturates.
  if (*x >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(*x);
}

bool stores_structural_text(crdt::Doc& doc) {
  auto version = read_schema_version(doc);
  return version && *version >= 2;
}

}  // namespace tarvel::core::yrs_map
