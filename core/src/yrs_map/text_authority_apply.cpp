// One numbered text request: checked against its session, written in a
// migration transaction and a tracked local-text transaction, and answered
// with everything the board session passes on.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/yrs_map/canonical_doc.hpp"
#include "tarvel/core/yrs_map/history.hpp"
#include "tarvel/core/yrs_map/mutation.hpp"
#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/core/yrs_map/schema.hpp"
#include "tarvel/core/yrs_map/text_authority.hpp"
#include "tarvel/core/yrs_map/text_blocks.hpp"
#include "text_authority_requests.hpp"

namespace tarvel::core::yrs_map {

namespace {

constexpr std::string_view kLegacyProjection = "legacy_projection_v1";

// Typing and deleting in one session join one undo item; the rest stand alone.
std::optional<std::string> grouping_key(std::uint64_t session_key, const TextRequest& request) {
  const auto* insert = std::get_if<InsertTextRequest>(&request);
  // An insert with break_grouping of 1 gets no key, and without a key the caller resets undo
  // grouping both before and after the edit.
  const bool groups = std::holds_alternative<DeleteTextRequest>(request) || (insert && insert->break_grouping != 1);
  if (!groups) return std::nullopt;
  return "text:" + std::to_string(session_key);
}

// The text as read back after the edit. Both ends of the selection are the same caret, so it is
// collapsed.
struct Edited {
  std::vector<SessionBlock> blocks;
  std::pair<RelativeTextPosition, RelativeTextPosition> selection;
};

std::expected<Edited, YrsMapError> read_after_edit(CanonicalDocState& state, const TextSession& session,
                                                   const TextPosition& caret) {
  // One read transaction serves both the block list and the caret, so the relative position is
  // made against the same text that the blocks describe.
  const auto txn = state.doc->read();
  auto text = read_session_text(*state.doc, txn, session.entity_id, session.component_key);
  if (!text) return std::unexpected(std::move(text.error()));
  auto position = make_relative_text_position(txn, text->content, caret);
  if (!position) return std::unexpected(std::move(position.error()));
  return Edited{std::move(text->blocks), {*position, *position}};
}

// Runs two transactions in turn, so that the removal of the legacy entry carries the migration
// origin and the edit itself the local text origin. `wrote` tells the caller whether an error may
// follow a change to the document.
std::expected<void, YrsMapError> write_edit(CanonicalDocState& state, const TextSession& session,
                                            const TextRequest& request, TextPosition& caret, bool& wrote) {
  const auto entities = state.doc->get_or_insert_map(kEntitiesRoot);
  {
    // The braces end this transaction before the next one is requested.
    auto txn = state.doc->try_transact(std::string(kOriginMigration));
    if (!txn) return std::unexpected(YrsMapError::unexpected_shape("text transaction busy"));
    auto found = read_crdt_text_instance(*txn, entities, session.entity_id, session.component_key);
    if (!found) return std::unexpected(std::move(found.error()));
    wrote = found->first.remove(*txn, kLegacyProjection);
    txn->commit();
  }
  auto txn = state.doc->try_transact(std::string(kOriginLocalText));
  if (!txn) return std::unexpected(YrsMapError::unexpected_shape("text transaction busy"));
  // Looked up again, because the first lookup belongs to a transaction that has ended.
  auto found = read_crdt_text_instance(*txn, entities, session.entity_id, session.component_key);
  if (!found) return std::unexpected(std::move(found.error()));
  wrote = true;
  // What the request changed before a failure stays: the transaction commits either way.
  auto applied = apply_text_request(*txn, found->second, request);
  txn->commit();
  if (!applied) return std::unexpected(std::move(applied.error()));
  caret = *applied;
  return {};
}

// Everything committed since `before`, when it decodes.
std::expected<crdt::Bytes, YrsMapError> encode_since(const crdt::Doc& doc, const crdt::StateVector& before) {
  crdt::Bytes update = doc.encode_diff(before);
  if (!crdt::validate_update(update)) return std::unexpected(YrsMapError::unexpected_shape("decode local text update"));
  return update;
}

}  // namespace

// Answers one request for a session. The session is taken out of the table and goes back in on two
// paths: a sequence number already used, and full success. In between come the checks, the write,
// the read back and the encoding, and an error in any of these reports whatever update can be
// encoded once the document has changed.
std::expected<TextEditResult, TextEditFailure> apply_local_text_update(CanonicalDocState& state,
                                                                       std::uint64_t session_key, std::uint64_t epoch,
                                                                       std::uint64_t sequence,
                                                                       const TextRequest& request) {
  const auto failure = [](YrsMapError e, crdt::Bytes update = {}) {
    return std::unexpected(TextEditFailure{std::move(e), std::move(update)});
  };

  // extract hands ownership to `node`, so a return that does not insert it back destroys the
  // session.
  auto node = state.text_sessions.extract(session_key);
  if (node.empty() || node.mapped().epoch != epoch) return failure(YrsMapError::stale_text_session());
  TextSession& session = node.mapped();

  // Sequence numbers must rise but may skip. After 7 has succeeded, 7 with an equal request
  // replays the stored answer without a second edit, 7 with another request or 6 is refused, and 9
  // goes ahead.
  if (sequence <= session.last_request_sequence) {
    std::optional<TextEditResult> repeat;
    if (sequence == session.last_request_sequence && session.last_exchange &&
        session.last_exchange->first == request) {
      repeat = session.last_exchange->second;
    }
    state.text_sessions.insert(std::move(node));
    if (repeat) return std::move(*repeat);
    return failure(YrsMapError::duplicate_text_request(sequence));
  }

  // From here on a failure closes the session: it stays out of the table.
  const auto group = grouping_key(session_key, request);
  // A request that stands alone is fenced on both sides: here from the typing before it, and at
  // the end of the function from the typing after it.
  if (!group) reset_undo_grouping(state);

  HistoryContext context;
  context.history_group_id = group;
  // Set before the first transaction, so the group and the component path are in place when the
  // edit commits.
  set_history_context(state, context,
                      HistoryPaths{HistoryPath::component_path(session.entity_id, session.component_key)});

  auto before = read_state_snapshot(state);
  if (!before) return failure(std::move(before.error()));
  // A text a peer left unreadable is no place for an edit: the request fails before it writes.
  {
    // This read ends with its scope, before write_edit opens its transactions.
    const crdt::ReadTxn txn = state.doc->read();
    auto text = read_crdt_text_instance(txn, state.doc->get_or_insert_map(kEntitiesRoot), session.entity_id,
                                        session.component_key);
    if (!text) return failure(std::move(text.error()));
    if (auto blocks = read_text_blocks(txn, text->second); !blocks) return failure(std::move(blocks.error()));
  }
  // Taken ahead of the migration transaction, so the update covers the removed legacy entry as
  // well as the edit.
  const crdt::StateVector start = state.doc->state_vector();

  // Past this point the document may have changed; a failure still hands
  // out what was committed.
  const auto committed_failure = [&](YrsMapError e) {
    auto update = encode_since(*state.doc, start);
    return failure(std::move(e), update ? std::move(*update) : crdt::Bytes{});
  };

  TextPosition caret;
  bool wrote = false;
  // With nothing written the failure carries an empty update; otherwise it carries the diff since
  // `start`.
  if (auto written = write_edit(state, session, request, caret, wrote); !written)
    return wrote ? committed_failure(std::move(written.error())) : failure(std::move(written.error()));
  auto edited = read_after_edit(state, session, caret);
  if (!edited) return committed_failure(std::move(edited.error()));
  auto update = encode_since(*state.doc, start);
  // This failure has no update to carry, since encoding it is the step that failed.
  if (!update) return failure(std::move(update.error()));
  auto after = read_state_snapshot(state);
  if (!after) return committed_failure(std::move(after.error()));
  auto changes = read_changed_entities(state, ReadMode::Local);
  if (!changes) return committed_failure(std::move(changes.error()));

  TextEditResult result;
  result.update = std::move(*update);
  result.changes = std::move(*changes);
  result.selection_after = std::move(edited->selection);
  // Compares with the blocks of the last answer or refresh, so it must run before the session
  // takes over the new list below.
  result.block_changes = text_blocks_changes(session_key, epoch, session.revision, session.blocks, edited->blocks);
  result.snapshot_before = std::move(*before);
  result.snapshot_after = std::move(*after);
  result.can_undo = state.history && state.history->can_undo();
  result.can_redo = state.history && state.history->can_redo();

  session.last_request_sequence = sequence;
  session.revision = result.block_changes.new_revision;
  session.blocks = std::move(edited->blocks);
  // Stores a copy for a resend of this sequence number. The result has to be complete by now, as a
  // field filled in later would be missing from the replay.
  session.last_exchange.emplace(request, result);
  // The session returns to the table with its sequence, revision and blocks already advanced
  // together.
  state.text_sessions.insert(std::move(node));

  if (!group) reset_undo_grouping(state);
  return result;
}

}  // namespace tarvel::core::yrs_map
