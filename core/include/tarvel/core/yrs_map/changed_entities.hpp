#pragma once
// Keeping the world in line with the canonical document without re-reading
// it: a deep observer on "entities" records which entities and places every
// commit touched, and `read_changed_entities` re-reads only those entities,
// compares them with the projection cache (what the world was last told) and
// returns the world commands for the difference.

#include <compare>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/core/canonical_projection.hpp"
#include "tarvel/core/world_command.hpp"
#include "tarvel/core/yrs_map/error.hpp"
#include "tarvel/core/yrs_map/schema.hpp"
#include "tarvel/crdt/doc.hpp"

namespace tarvel::utils::tasks {
class Runtime;
}  // namespace tarvel::utils::tasks

namespace tarvel::core::yrs_map {

struct CanonicalDocState;

// One touched place of the document: an entity, a component of it, or one
// field of a component.
struct HistoryPath {
  enum class Kind : std::uint8_t { Entity, Component, Field };
  std::uint64_t entity = 0;  // first, so that the paths of one entity sort together
  Kind kind = Kind::Entity;
  std::string component;  // Component and Field
  std::string field;      // Field

  static HistoryPath entity_path(std::uint64_t id) { return {id, Kind::Entity, {}, {}}; }
  static HistoryPath component_path(std::uint64_t id, std::string key) {
    return {id, Kind::Component, std::move(key), {}};
  }
  static HistoryPath field_path(std::uint64_t id, std::string key, std::string field) {
    return {id, Kind::Field, std::move(key), std::move(field)};
  }
  friend auto operator<=>(const HistoryPath&, const HistoryPath&) = default;
  friend bool operator==(const HistoryPath&, const HistoryPath&) = default;
};

using HistoryPaths = std::set<HistoryPath>;

// What the observer recorded since the last read.
struct ChangeCollector {
  std::set<std::uint64_t> changed_ids;
  HistoryPaths touched_paths;
  bool full_reread = false;
};

// Shared between the state and the observer, which writes it from inside commits.
struct LockedChangeCollector {
  std::mutex mutex;
  ChangeCollector data;
  // Observed changes of the entities root since the observer was registered; never reset.
  std::uint64_t changes_seen = 0;
};

// Live entities by stable id, as last reported to the world.
using ProjectionCache = CanonicalIndex;

// The cells the world does not get (core::shown_table_cells): decided when a cell spawns, from
// its table as the cache holds it then (a reading into an empty cache does not read them at
// all). The cache does not hold them either: any later change of one reads it afresh as a spawn,
// decided again. Nothing of them is written back. Each table past the bound is named once in a
// warning.
struct LeftOutCells {
  std::set<std::uint64_t> cells;
  std::set<std::uint64_t> warned_tables;
};
// Whether `entry` is a cell of a table in `cache` past its shown part; warns once per table.
bool leave_out_cell(const ProjectionCache& cache, const CanonicalEntry& entry, LeftOutCells& left_out);

// What a check after a local write may take as read: an entity the cache holds read whole when
// the cache was last brought along, and has changed since only at the places the collector
// holds. While a full comparison is due nothing is taken as read.
struct ReadVouch {
  const ProjectionCache& cache;
  LockedChangeCollector& collector;
};
// check_entity_reads, reading of an entity the vouch holds only the places touched since.
std::expected<void, YrsMapError> check_entity_reads_since(const crdt::ReadTxn& txn, std::uint64_t id,
                                                          const crdt::MapRef& entity, const ReadVouch& vouch);
// check_entity_reads_since for many entities, in ascending id order: the cache and the touched
// paths are walked beside the ids instead of searched from their roots for each. Ids out of
// order are answered all the same, by searching. Holds the collector's lock while it lives.
class VouchedReadCheck {
 public:
  explicit VouchedReadCheck(const ReadVouch& vouch);
  std::expected<void, YrsMapError> check(const crdt::ReadTxn& txn, std::uint64_t id, const crdt::MapRef& entity);

 private:
  const ReadVouch& vouch_;
  std::lock_guard<std::mutex> lock_;  // nothing writes the document during a check: no observer waits
  ProjectionCache::const_iterator cached_;
  HistoryPaths::const_iterator paths_;
  std::uint64_t last_id_ = 0;
};
// Why the changed entities are read; returned unchanged.
enum class ReadMode : std::uint8_t { Bootstrap = 0, Local = 1, Remote = 2, Undo = 3, Redo = 4 };

struct ChangedEntities {
  std::vector<WorldCommand> commands;
  std::uint64_t entity_count = 0;      // full mode: entities in the snapshot
  std::uint64_t changed_id_count = 0;  // incremental mode: ids taken from the collector
  ReadMode mode = ReadMode::Bootstrap;
};

// Records one committed transaction's events below "entities" (paths relative to that root).
void entities_change_observer(LockedChangeCollector& collector, const DocSchemaTable& schema,
                              const std::vector<crdt::Event>& events);
// Registers the observer as a deep observer of the "entities" root.
crdt::ObserverId observe_entities_changes(crdt::Doc& doc, std::shared_ptr<LockedChangeCollector> collector,
                                          std::shared_ptr<const DocSchemaTable> schema);

// Incremental unless the observer asked for a full comparison. A failed read
// asks for a full comparison next time, so no change is lost.
std::expected<ChangedEntities, YrsMapError> read_changed_entities(CanonicalDocState& state, ReadMode mode);
// The cache brought along after a local write, whose changes the world holds already: as
// read_changed_entities, without making the world commands. `written` holds entity maps by
// ascending id that the entities root holds now (a write's own, as its check read them): they
// are taken instead of being looked up again.
std::expected<void, YrsMapError> refresh_changed_entities(
    CanonicalDocState& state, std::span<const std::pair<std::uint64_t, crdt::MapRef>> written = {});
// How the spawns of a reading into an empty cache hold their components: copies of their own,
// or lent from the cache (utils::JsonBox::lent), which must then not change while they are read.
enum class SpawnValues : std::uint8_t { Copied, Lent };
// Compares the whole document with the cache and replaces it. With a runtime, its workers
// help read and index the document.
std::expected<ChangedEntities, YrsMapError> full_changed_entities(CanonicalDocState& state, ReadMode mode,
                                                                  utils::tasks::Runtime* helpers = nullptr,
                                                                  SpawnValues spawns = SpawnValues::Copied);

// Whether an item touching `a` must give way to a change touching `b`.
bool history_paths_conflict(const HistoryPaths& a, const HistoryPaths& b, const DocSchemaTable& schema);

}  // namespace tarvel::core::yrs_map
