#pragma once
// Reading the entities root back into JSON: the entities snapshot
// {"entities": [{"id", "components"}]} of every live entity, sorted by id,
// each entity's live components sorted by key. Whatever one peer wrote, the
// board reads: an entry of the root that is no entity (a key that is no id,
// a value that is no map, no boolean "alive") is left out, and so is a
// component that does not read (a value without JSON form, a shared type
// where a value belongs, an unknown mode, an opaque value of another type),
// each with one warning naming the entity and the key. Nothing is repaired
// in the document: the next write of that place replaces it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/yrs_map/error.hpp"
#include "tarvel/crdt/types.hpp"

namespace tarvel::crdt {
class Doc;
class ReadTxn;
}  // namespace tarvel::crdt

namespace tarvel::utils::tasks {
class Runtime;
}  // namespace tarvel::utils::tasks

namespace tarvel::core::yrs_map {

// With a runtime the entities are read in parts on the caller and its workers, with the same
// snapshot and the same first error; nothing may write the document meanwhile.
std::expected<nlohmann::json, YrsMapError> read_entities_snapshot(crdt::Doc& doc,
                                                                  utils::tasks::Runtime* helpers = nullptr);
// A cell of a table past the table's shown part (core::shown_table_cells): the world does not get it.
struct LeftOutCell {
  std::uint64_t cell = 0;
  std::uint64_t table = 0;
  std::uint64_t rows = 0;  // the table's counts
  std::uint64_t cols = 0;
};
// read_entities_snapshot without the cells past their table's shown part, which are not read at
// all (a peer's table of any size costs the reading its shown part only): they go to
// `left_out`, ascending by cell.
std::expected<nlohmann::json, YrsMapError> read_shown_entities_snapshot(crdt::Doc& doc,
                                                                        std::vector<LeftOutCell>& left_out,
                                                                        utils::tasks::Runtime* helpers = nullptr);
// The table's (rows, cols) when a cell placed at `table_cell` (its "table.cell" component; none
// when it has no place) lies past the shown part of a table of `table_meta` ("table.meta");
// none when it is shown.
std::optional<std::pair<std::uint64_t, std::uint64_t>> cell_past_shown(const nlohmann::json& table_meta,
                                                                      const nlohmann::json* table_cell);
// How many parts work on `count` entities is split into with the runtime's help: parts small
// enough to keep every thread busy to the end; one without a runtime.
std::size_t entity_parts(const utils::tasks::Runtime* helpers, std::size_t count);
// The most a component of the document may weigh to be read at all, measured on its document
// values (the bytes of texts, binaries and keys, 8 per value): no reader takes more (a stroke of
// 100,000 points weighs about 3 MB), so a heavier one is left out before it becomes JSON.
inline constexpr std::uint64_t kMaxComponentBytes = 8 * 1024 * 1024;
// Fails, naming the bound, when the component instance's values weigh more than kMaxComponentBytes;
// counting stops at the bound.
std::expected<void, YrsMapError> check_component_weight(const crdt::ReadTxn& txn, const crdt::MapRef& instance);
// Logs once per place and reason that a place was left out of the reading: the entity's key,
// the component's key (empty for the whole entity) and why.
void report_skipped_place(std::string_view entity_key, std::string_view component_key, const YrsMapError& why);

// None for a dead entity. Fails only when the entity as a whole does not read (no boolean
// "alive", no components map); its components that do not read are left out.
std::expected<std::optional<nlohmann::json>, YrsMapError> read_entity_json(const crdt::ReadTxn& txn, std::uint64_t id,
                                                                           const crdt::MapRef& entity);
// Fails exactly where read_entity_json fails, with the same error, without building the JSON.
std::expected<void, YrsMapError> check_entity_reads(const crdt::ReadTxn& txn, std::uint64_t id,
                                                    const crdt::MapRef& entity);
// A place of an entity below its components: a component whole, or only these fields of it.
// Lists of places are in key order, and so are their fields.
struct ComponentPlace {
  std::string_view component;
  bool whole = false;
  std::vector<std::string_view> fields;
};
// check_entity_reads for an entity whose other components and fields read as they did when
// they last passed: the entity's own keys are read, nothing else, and it fails as the whole
// check would.
std::expected<void, YrsMapError> check_entity_places_read(const crdt::ReadTxn& txn, const crdt::MapRef& entity,
                                                          std::span<const ComponentPlace> places);
// One live component instance as its component object.
std::expected<nlohmann::json, YrsMapError> read_component_json(const crdt::ReadTxn& txn, std::string_view key,
                                                               const crdt::MapRef& instance);
nlohmann::json entities_object(nlohmann::json array);

// An entities snapshot held as shared, immutable entity objects, so that two
// snapshots that differ in a few entities share all the others and a copy
// costs one pointer.
class EntitiesSnapshot {
 public:
  struct Entity {
    std::uint64_t id = 0;
    std::shared_ptr<const nlohmann::json> object;  // {"id", "components"}
  };

  EntitiesSnapshot();  // no entities
  explicit EntitiesSnapshot(std::vector<Entity> entities);  // sorted by id, ids unique

  std::span<const Entity> entities() const { return *entities_; }
  // The same JSON as read_entities_snapshot.
  nlohmann::json to_json() const;

  friend bool operator==(const EntitiesSnapshot& a, const EntitiesSnapshot& b);

 private:
  std::shared_ptr<const std::vector<Entity>> entities_;
};

// Reads the entities snapshot again and again, re-reading only the entities
// that commits touched since the last read (a deep observer on "entities"
// records them); anything it cannot place makes the next read a full one.
// Results equal read_entities_snapshot's, errors included.
class EntitiesSnapshotReader {
 public:
  explicit EntitiesSnapshotReader(std::shared_ptr<crdt::Doc> doc);
  ~EntitiesSnapshotReader();
  EntitiesSnapshotReader(const EntitiesSnapshotReader&) = delete;
  EntitiesSnapshotReader& operator=(const EntitiesSnapshotReader&) = delete;

  std::expected<EntitiesSnapshot, YrsMapError> read();

  struct Touched;  // filled by the observer

 private:
  struct Slot {
    std::string key;  // the root key it was read under
    std::shared_ptr<const nlohmann::json> object;
  };
  std::expected<EntitiesSnapshot, YrsMapError> read_all(crdt::Doc& doc);
  bool reread(crdt::Doc& doc, const std::vector<std::string>& keys);
  EntitiesSnapshot assemble() const;

  std::weak_ptr<crdt::Doc> doc_;
  std::shared_ptr<Touched> touched_;
  std::optional<std::uint64_t> observer_;  // crdt::ObserverId
  std::map<std::uint64_t, Slot> live_;  // the live entities as last read
  bool valid_ = false;
};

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
