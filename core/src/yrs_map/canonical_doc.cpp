/*
 * Opens a CRDT document from a base update, turns it into the state that watches later changes,
 * and applies remote updates to it. Opening reads the shown entities once, and the state carries
 * that snapshot for a first full read to reuse. After that, changes to the entities reach the
 * collector through the observer. A remote update uses the paths gathered there to prune the undo
 * history, then has the changed entities read into world commands.
 */
#include "tarvel/core/yrs_map/canonical_doc.hpp"

#include <utility>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/core/yrs_map/text_authority.hpp"
#include "tarvel/crdt/update.hpp"

namespace tarvel::core::yrs_map {

namespace {

// The library decodes a whole update before it applies anything, so every
// failure leaves the document as it was; only an open transaction is a
// failure to apply rather than to decode.
std::expected<void, YrsMapError> apply_in(crdt::Transaction& txn, std::span<const std::uint8_t> update,
                                          const char* decode_text, const char* apply_text) {
  auto applied = txn.apply_update(update);
  if (applied) return {};
  const bool decode = applied.error().code != crdt::UpdateError::Code::TransactionOpen;
  return std::unexpected(YrsMapError::unexpected_shape(decode ? decode_text : apply_text));
}

}  // namespace

namespace {
constexpr const char* kUndecodableUpdate = "decode canonical update";
}  // namespace

bool is_undecodable_update(const YrsMapError& error) {
  // Compares the text as well as the kind: a base that fails to decode, or an update that fails to
  // apply, has the same kind but other words.
  return error.kind() == YrsMapError::Kind::UnexpectedShape && error.text() == kUndecodableUpdate;
}

bool origin_is_tracked(std::string_view origin) { return origin == kOriginLocal || origin == kOriginLocalText; }

std::expected<OpenedCanonicalDoc, YrsMapError> open_canonical_doc(std::span<const std::uint8_t> base,
                                                                  std::uint64_t writer_client_id,
                                                                  DocSchemaTable schema,
                                                                  utils::tasks::Runtime* helpers) {
  // The library's text offsets are UTF-16 code units already.
  auto doc = std::make_shared<crdt::Doc>(writer_client_id);
  // Both roots are created even if the base lacks them; incremental_read fails on a document
  // without the entities root.
  doc->get_or_insert_map(kMetaRoot);
  doc->get_or_insert_map(kEntitiesRoot);
  {
    auto txn = doc->try_transact(std::string(kOriginBootstrap));
    if (!txn) return std::unexpected(YrsMapError::unexpected_shape("apply canonical base"));
    if (auto applied = apply_in(*txn, base, "decode canonical base", "apply canonical base"); !applied) {
      return std::unexpected(std::move(applied.error()));
    }
    // Commits and closes the transaction within this block, before the snapshot is read from the
    // document.
    txn->commit();
  }
  std::vector<LeftOutCell> left_out;
  auto snapshot = read_shown_entities_snapshot(*doc, left_out, helpers);
  if (!snapshot) return std::unexpected(std::move(snapshot.error()));
  return OpenedCanonicalDoc{std::move(doc), std::move(schema), writer_client_id, std::move(*snapshot),
                            std::move(left_out)};
}

CanonicalDocState make_canonical_doc_state(OpenedCanonicalDoc opened) {
  CanonicalDocState state;
  state.doc = std::move(opened.doc);
  // Shared because the observer's callback holds its own reference to the schema, as it does to
  // the collector.
  state.schema = std::make_shared<const DocSchemaTable>(std::move(opened.schema));
  state.collector = std::make_shared<LockedChangeCollector>();
  // Attached only now, after the base was applied, so the base is not collected as a change.
  // full_read uses opened_entities only while changes_seen is 0 and the projection cache is empty.
  state.entities_observer = observe_entities_changes(*state.doc, state.collector, state.schema);
  state.opened_entities = std::move(opened.entities);
  state.opened_left_out = std::move(opened.left_out);
  return state;
}

std::expected<std::uint64_t, YrsMapError> read_schema_version(const CanonicalDocState& state) {
  return read_schema_version(*state.doc);
}

std::expected<EntitiesSnapshot, YrsMapError> read_state_snapshot(CanonicalDocState& state) {
  // Built on the first call and kept in the state, so later calls go through the same reader.
  if (!state.snapshots) state.snapshots = std::make_shared<EntitiesSnapshotReader>(state.doc);
  return state.snapshots->read();
}

std::expected<void, YrsMapError> transact_remote_update(crdt::Doc& doc, std::span<const std::uint8_t> update) {
  auto txn = doc.try_transact(std::string(kOriginRemote));
  if (!txn) return std::unexpected(YrsMapError::unexpected_shape("apply canonical update"));
  if (auto applied = apply_in(*txn, update, kUndecodableUpdate, "apply canonical update"); !applied) {
    return std::unexpected(std::move(applied.error()));
  }
  txn->commit();
  return {};
}

std::expected<ChangedEntities, YrsMapError> apply_remote_update(CanonicalDocState& state,
                                                                std::span<const std::uint8_t> update) {
  if (auto applied = transact_remote_update(*state.doc, update); !applied) {
    return std::unexpected(std::move(applied.error()));
  }
  HistoryPaths touched;
  {
    // Copied, not taken: the read below places the changes by them.
    std::lock_guard lock(state.collector->mutex);
    // May also hold paths of earlier changes that no read has taken yet. The lock ends with this
    // block, before read_changed_entities locks the same mutex.
    touched = state.collector->data.touched_paths;
  }
  reset_undo_grouping(state);
  // Comes before the read, so history is pruned even when the read fails: the document has changed
  // by then.
  if (state.history && !touched.empty()) state.history->prune_against(touched, *state.schema);
  // An error here does not undo the update. The collector is then marked for a full reread, so the
  // next read compares all entities instead of losing these changes.
  return read_changed_entities(state, ReadMode::Remote);
}

std::expected<RemoteUpdateResult, YrsMapError> remote_update_to_world_commands(CanonicalDocState& state,
                                                                               std::span<const std::uint8_t> update) {
  auto changes = apply_remote_update(state, update);
  if (!changes) return std::unexpected(std::move(changes.error()));
  RemoteUpdateResult out{std::move(*changes), {}};
  // Reached only once the changes were read; on an error above, the text sessions are not
  // refreshed.
  out.session_changes = refresh_text_sessions(state);
  return out;
}

}  // namespace tarvel::core::yrs_map
