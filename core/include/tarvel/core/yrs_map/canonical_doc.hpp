#pragma once
// The board's canonical document: opening it from the service's base update,
// and applying every remote update to it in its own transaction. Every write
// transaction carries one of the origins below, so that observers and the
// undo history can tell where a change came from.
//
//   auto opened = open_canonical_doc(base, writer_id, schema);
//   CanonicalDocState state = make_canonical_doc_state(std::move(*opened));
//   auto first = full_changed_entities(state, ReadMode::Bootstrap);
//   auto changes = remote_update_to_world_commands(state, update);

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tarvel/core/yrs_map/changed_entities.hpp"
#include "tarvel/core/yrs_map/error.hpp"
#include "tarvel/core/yrs_map/history.hpp"
#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/core/yrs_map/schema.hpp"
#include "tarvel/core/yrs_map/text_session.hpp"
#include "tarvel/crdt/doc.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::core::yrs_map {

inline constexpr std::string_view kOriginBootstrap = "tarvel:bootstrap";
inline constexpr std::string_view kOriginRemote = "tarvel:remote";
inline constexpr std::string_view kOriginLocal = "tarvel:local";
inline constexpr std::string_view kOriginLocalText = "tarvel:local_text";
inline constexpr std::string_view kOriginMigration = "tarvel:migration";

// Whether the undo history records changes of a transaction with this origin
// (the history's own undo and redo steps are recorded by it as well).
bool origin_is_tracked(std::string_view origin);

struct OpenedCanonicalDoc {
  std::shared_ptr<crdt::Doc> doc;
  DocSchemaTable schema;
  std::uint64_t client_id = 0;
  // The entities snapshot the open read to check the base (read_shown_entities_snapshot's form:
  // without the cells past their table's shown part, which are listed here).
  utils::JsonBox entities;
  std::vector<LeftOutCell> left_out;
};

struct CanonicalDocState {
  std::optional<std::string> undo_grouping_key;
  std::shared_ptr<crdt::Doc> doc;
  std::shared_ptr<const DocSchemaTable> schema;
  std::shared_ptr<LockedChangeCollector> collector;
  // Built by build_undo_manager; until then remote updates skip the history.
  std::unique_ptr<CanonicalHistory> history;
  std::shared_ptr<LockedHistoryContext> history_context = std::make_shared<LockedHistoryContext>();
  std::unordered_map<std::uint64_t, TextSession> text_sessions;
  // The snapshots around text requests and history steps; made on first use.
  std::shared_ptr<EntitiesSnapshotReader> snapshots;
  ProjectionCache projection_cache;
  // The cells of tables past their shown part: in the cache, never in the world.
  LeftOutCells left_out_cells;
  // The open's entities snapshot, taken by the first full read while the entities root has
  // not changed since: a board is not read twice on its way to the world.
  std::optional<utils::JsonBox> opened_entities;
  std::vector<LeftOutCell> opened_left_out;
  std::uint64_t next_session_key = 0;
  std::uint64_t next_epoch = 0;
  crdt::ObserverId entities_observer = 0;
};

// Both roots exist afterwards, also for an empty base. The base must hold a
// readable "entities" root. With a runtime, its workers help read the entities.
std::expected<OpenedCanonicalDoc, YrsMapError> open_canonical_doc(std::span<const std::uint8_t> base,
                                                                  std::uint64_t writer_client_id,
                                                                  DocSchemaTable schema,
                                                                  utils::tasks::Runtime* helpers = nullptr);
// Registers the entities observer; the cache starts empty.
CanonicalDocState make_canonical_doc_state(OpenedCanonicalDoc opened);

std::expected<std::uint64_t, YrsMapError> read_schema_version(const CanonicalDocState& state);

// The entities snapshot, re-reading only what commits touched since the last call.
std::expected<EntitiesSnapshot, YrsMapError> read_state_snapshot(CanonicalDocState& state);

// One remote update in one transaction; on failure the document is as before.
// An update that does not decode changes nothing (the whole update is decoded before anything
// is applied): a board skips it and goes on.
std::expected<void, YrsMapError> transact_remote_update(crdt::Doc& doc, std::span<const std::uint8_t> update);
// Whether a remote update failed because it does not decode.
bool is_undecodable_update(const YrsMapError& error);

// Also ends undo grouping and prunes the history against what the update
// touched; on failure nothing in the state changes.
std::expected<ChangedEntities, YrsMapError> apply_remote_update(CanonicalDocState& state,
                                                                std::span<const std::uint8_t> update);

struct RemoteUpdateResult {
  ChangedEntities changes;
  std::vector<TextBlockChanges> session_changes;
};

// `apply_remote_update`, then every open text session is refreshed.
std::expected<RemoteUpdateResult, YrsMapError> remote_update_to_world_commands(CanonicalDocState& state,
                                                                               std::span<const std::uint8_t> update);

}  // namespace tarvel::core::yrs_map
