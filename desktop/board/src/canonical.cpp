/*
 * Keeps the board's shared document and the drawn world in step, in both directions. Commands read
 * from the document are applied to the world; local commits, undo or redo steps and text edits are
 * written to the document in a transaction, wrapped in an update envelope and queued on the
 * session's outgoing channel. Local commits describe changes the world already holds, while undo
 * and text edits change the document first and then bring the world along. Text edits share one
 * batch in the session, which remembers the edited element, its open text session and an event
 * counter. Positions in text are held relative to the content, so a caret can be found again after
 * the document changes.
 */
#include "tarvel/desktop/board/canonical.hpp"

#include <algorithm>

#include "tarvel/client/base64.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/entity_tree.hpp"
#include "tarvel/core/heavy_values.hpp"
#include "tarvel/core/yrs_map/history.hpp"
#include "tarvel/core/yrs_map/mutation_coalesce.hpp"
#include "tarvel/core/yrs_map/mutation.hpp"
#include "tarvel/core/yrs_map/text_authority.hpp"
#include "tarvel/core/yrs_map/text_positions.hpp"
#include "tarvel/core/yrs_mutation.hpp"
#include "tarvel/crdt/doc.hpp"
#include "tarvel/desktop/board/board.hpp"
#include "tarvel/renderer/host/history.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/core/local_edit_mark.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/scene/canonical_rollback.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/stop.hpp"
#include "commits_awaiting_ids.hpp"

namespace tarvel::desktop::board {

namespace ym = core::yrs_map;

// Takes the commands by value because each is moved from as it is localized. With a spend
// callback, the applied commands are handed back in slices as the loop goes, so the caller can
// dispose of them before the whole batch is done; without one they simply die with the vector. A
// command that fails to apply is logged and does not stop the ones after it.
void apply_canonical_commands(renderer::CanvasHost& host, const scene::PluginSet& plugins,
                              std::vector<core::WorldCommand> commands, const SpendCommands& spend) {
  const core::ComponentRegistry& registry = plugins.components;
  std::vector<core::WorldCommand> spent;
  if (spend) spent.reserve(std::min(kSpentSlice, commands.size()));
  // Changes from the document are nobody's edit here: systems answering them record nothing.
  if (!commands.empty()) (void)host.world.resources().take<core::LocalEditMark>();
  // Must come before the loop: it needs the whole list intact, and the loop moves the commands out
  // one by one.
  core::reserve_spawn_entities(host.world, commands);
  bool despawned = false;
  // The program is ending: the world is not shown again, the rest is left unbuilt.
  utils::StopCheck stopping;
  for (core::WorldCommand& command : commands) {
    // Leaving early still runs the code after the loop, so commands applied so far are handed to
    // spend and orphans of finished despawns are removed.
    if (stopping()) break;
    auto local = core::localize_world_command(host.world, registry, std::move(command));
    if (!local) continue;
    core::yrs_map::hold_pending_edit_fields(host.world, registry, *local);
    if (const auto* despawn = local->as<core::WorldCommand::Despawn>()) {
      // Set even when the entity bits turn out invalid below; the cost is only an orphan pass that
      // finds nothing new.
      despawned = true;
      if (const auto entity = ecs::Entity::from_bits(despawn->entity)) {
        core::despawn_entity_tree(host.world, registry, *entity);
      }
      // A despawn ends here: it runs no component hooks and is not handed to spend.
      continue;
    }
    if (auto applied = core::apply_world_command_core(registry, host.world, *local); !applied) {
      utils::log(utils::LogLevel::Error, "tarvel::board::canonical",
                 "canonical desktop apply failed: " + applied.error().debug_string());
    }
    core::run_component_change_hooks(registry, host.world, *local);
    if (!spend) continue;
    spent.push_back(std::move(*local));
    // A command that carried a peer's large list whole goes at once: its parsed form is no
    // longer needed by anyone.
    if (spent.size() == kSpentSlice || core::holds_heavy_values(spent.back())) {
      spend(std::move(spent));
      // A moved-from vector has no promised content, so a fresh one with its capacity reserved
      // starts the next slice.
      spent = {};
      spent.reserve(kSpentSlice);
    }
  }
  // The last slice is usually shorter than kSpentSlice and would otherwise never reach the
  // callback.
  if (spend && !spent.empty()) spend(std::move(spent));
  // Done once after the whole batch, so that the commands following a despawn have had their
  // effect before the world is searched for orphans.
  if (despawned) core::despawn_orphans(host.world);
  renderer::request_redraw(host);
}

// A copy of the three values at the time of the call: later changes to the session do not reach an
// envelope built from it.
WriterPosition writer_position(const BoardSession& session) {
  return {session.base_generation, session.observed_seq, session.writer_client_id};
}

// Fails only on the schema version; the update bytes are encoded as they are, without being looked
// at.
std::expected<client::ClientYrsEnvelope, std::string> build_update_envelope(std::span<const std::uint8_t> update,
                                                                            const WriterPosition& writer,
                                                                            std::uint64_t schema_version) {
  // The version is narrowed to a signed 32-bit field below. 2147483647 still fits; 2147483648
  // would turn negative, so it is refused here.
  if (schema_version >= (std::uint64_t{1} << 31)) {
    return std::unexpected("canonical schema version " + std::to_string(schema_version) + " exceeds wire range");
  }
  return client::ClientYrsEnvelope{"yrs-v1",
                                   1,
                                   static_cast<std::int32_t>(schema_version),
                                   writer.base_generation,
                                   writer.observed_seq,
                                   writer.writer_client_id,
                                   client::base64_encode(update)};
}

namespace {


// Reads leniently: a payload that is no object, a missing key or a value that is no array gives an
// empty list, and other entries are passed over. Parsed from text, [3, -1, "x", 7] gives 3 and 7,
// because the parser stores only non-negative integers as unsigned.
std::vector<std::uint64_t> id_list(const nlohmann::json& object, const char* key) {
  std::vector<std::uint64_t> out;
  if (!object.is_object()) return out;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_number_unsigned()) out.push_back(v.get<std::uint64_t>());
  return out;
}

// The forward commands of every action; elements that do not read are skipped.
std::string json_type(const nlohmann::json& component) {
  return utils::json_string_member(component, "type").value_or(std::string());
}

// Fallback for payloads without field-level ops. Commands keep the order of the actions and,
// within one action, the order of its forward list, since a later command may build on an earlier
// one. Each is paired with its entity id, which command_paths needs as well.
std::vector<std::pair<std::uint64_t, core::WorldCommand>> forward_commands(const nlohmann::json& payload) {
  std::vector<std::pair<std::uint64_t, core::WorldCommand>> out;
  auto actions = payload.is_object() ? payload.find("actions") : payload.end();
  if (!payload.is_object() || actions == payload.end() || !actions->is_array()) return out;
  for (const auto& action : *actions) {
    if (!action.is_object()) continue;
    auto forward = action.find("forward");
    if (forward == action.end() || !forward->is_array()) continue;
    for (const auto& element : *forward) {
      auto command = core::world_command_from_json(element);
      if (!command) continue;
      // Read before the command is moved into the list.
      const std::uint64_t id = command->entity();
      out.emplace_back(id, std::move(*command));
    }
  }
  return out;
}

// Names what a commit touches for the undo history, as narrowly as the command allows. Setting a
// component on entity 7 marks only that component of 7; a command that is not about a single
// component, such as a despawn, marks the entity as a whole. Duplicates are harmless if the same
// component is written twice, as the paths form one collection for the commit.
ym::HistoryPaths command_paths(std::span<const std::pair<std::uint64_t, core::WorldCommand>> commands) {
  ym::HistoryPaths paths;
  for (const auto& [id, c] : commands) {
    if (const auto* r = c.as<core::WorldCommand::RemoveComponent>()) {
      paths.insert(ym::HistoryPath::component_path(id, r->component_type));
    } else if (const auto* t = c.as<core::WorldCommand::SetComponent>()) {
      paths.insert(ym::HistoryPath::component_path(id, json_type(t->component.get())));
    } else if (const auto* a = c.as<core::WorldCommand::AddComponent>()) {
      paths.insert(ym::HistoryPath::component_path(id, json_type(a->component.get())));
    } else {
      paths.insert(ym::HistoryPath::entity_path(id));
    }
  }
  return paths;
}

// Success means the queue took the commit, not that the service accepted it; a rejection comes
// back later as a realtime event. The caller supplies the error text, used both when there is no
// queue and when the queue refuses the commit.
std::expected<void, std::string> send_commit(const BoardSession& session, nlohmann::json payload,
                                             client::ClientYrsEnvelope envelope, const char* closed) {
  if (!session.writer_outgoing) return std::unexpected(std::string(closed));
  // Copied out first, because the payload is moved into the commit on the next line.
  std::optional<std::string> id = utils::json_string_member(payload, "client_event_id");
  client::PendingCommit commit{"world_commit", std::move(payload), std::move(id), std::move(envelope)};
  if (!session.writer_outgoing->send(client::RealtimeOutgoing::Commit{std::move(commit)})) {
    return std::unexpected(std::string(closed));
  }
  return {};
}

}  // namespace

// Writes one commit that the world already shows into the document and queues the resulting
// update. The order matters: history context, transaction, projection refresh, then envelope. An
// error after the transaction leaves the document changed with nothing sent; write_local_commits
// answers any error from here by asking for a reload of the board.
std::expected<void, std::string> write_local_commit(BoardSession& session, nlohmann::json payload,
                                                    std::optional<std::vector<core::YrsMutation>> typed_ops) {
  if (!session.canonical) return std::unexpected(std::string("canonical desktop Doc unavailable"));
  ym::CanonicalDocState& doc = *session.canonical;

  std::vector<core::YrsMutation> ops;
  // Typed ops win over the payload's JSON ops, even when the list is empty; an empty list then
  // leads to the forward commands below.
  if (typed_ops) {
    ops = std::move(*typed_ops);
  } else if (auto it = payload.is_object() ? payload.find("ops") : payload.end(); payload.is_object() && it != payload.end()) {
    auto read = core::yrs_mutations_from_json(std::move(*it));  // the ops leave the payload below
    if (!read) return std::unexpected("canonical commit field delta: " + read.error());
    ops = std::move(*read);
  }
  std::vector<std::pair<std::uint64_t, core::WorldCommand>> forward;
  // The forward commands are parsed only when there are no ops: a commit is written from one
  // source or the other, never both, or its changes would be applied twice.
  if (ops.empty()) forward = forward_commands(payload);

  const std::optional<std::string> event_id = utils::json_string_member(payload, "client_event_id");
  // A follow-up of an earlier commit joins that commit's undo step.
  const std::optional<std::string> group = utils::json_string_member(payload, "history_group_id");
  // Derived from the same source that the transaction will use, so the undo step covers what is
  // really written.
  ym::HistoryPaths paths = ops.empty() ? command_paths(forward) : ym::history_paths_of_mutations(ops);
  // A follow-up joins its edit's step however long after it comes (an empty text box removed
  // when its first editing ends), as long as no other step came between.
  const bool follows_last_step = group && doc.undo_grouping_key == group;
  // Set before the transaction so that the history files the write under the right step. The
  // grouping key is the group when given, otherwise the commit's own event id. A commit with event
  // id "e1" and no group is keyed "e1"; a later one with group "e1" matches that key and joins it,
  // unless another step has replaced the key in between.
  ym::set_history_context(doc,
                          ym::HistoryContext{id_list(payload, "history_selection_before"),
                                             id_list(payload, "history_selection_after"), group ? group : event_id,
                                             {}},
                          std::move(paths));
  if (follows_last_step && doc.history) doc.history->join_next();

  // The projection cache vouches for what the write leaves untouched: the check reads the rest.
  const ym::ReadVouch vouch{doc.projection_cache, *doc.collector};
  // Exactly one of the two writers runs, by the same test on ops that chose the forward commands
  // and the history paths.
  auto written = ops.empty() ? ym::apply_world_commands_to_doc(*doc.doc, forward, *doc.schema, &vouch)
                             : ym::apply_mutations(*doc.doc, ops, *doc.schema, &vouch);
  if (!written) return std::unexpected("canonical local transaction: " + written.error().message());
  // The world holds the change already; reading the changes only brings the projection along.
  (void)ym::refresh_changed_entities(doc, written->entities);

  auto schema = ym::read_schema_version(doc);
  if (!schema) return std::unexpected("canonical schema: " + schema.error().message());
  // The change itself travels in the envelope's update, and the group only served the local
  // history, so neither key is sent. The selection lists stay in the payload.
  if (payload.is_object()) {
    payload.erase("ops");
    payload.erase("history_group_id");
  }
  auto envelope = build_update_envelope(written->update, writer_position(session), *schema);
  if (!envelope) return std::unexpected(envelope.error());
  return send_commit(session, std::move(payload), std::move(*envelope), "realtime outgoing channel closed");
}

// Returns true when a step was taken and queued, false when there was nothing to step or edits
// still wait for ids, and an error otherwise. The writer, queue and document are checked first
// because undo_manager_step changes the document, and a step that could not be sent would leave it
// ahead of the other participants.
std::expected<bool, std::string> canonical_undo_redo(BoardSession& session, bool redo) {
  if (session.writer_state != std::optional<bool>(true)) {
    return std::unexpected(std::string("canonical desktop writer unavailable"));
  }
  if (!session.writer_outgoing) return std::unexpected(std::string("canonical desktop outgoing queue unavailable"));
  if (!session.canonical) return std::unexpected(std::string("canonical desktop Doc unavailable"));
  // A step now would pass over the edits still waiting for their ids: nothing is stepped.
  if (session.scene->world.resources().contains<CommitsAwaitingIds>()) return false;
  ym::CanonicalDocState& doc = *session.canonical;
  renderer::CanvasHost& host = *session.scene;

  // The second argument asks for undo, hence the negation: redo = false passes true.
  auto step = ym::undo_manager_step(doc, !redo);
  if (!step) return std::unexpected("canonical desktop history: " + step.error().message());
  if (!*step) return false;
  ym::HistoryStep& done = **step;
  auto schema = ym::read_schema_version(doc);
  if (!schema) return std::unexpected("canonical schema: " + schema.error().message());

  // The step is reported to the host like an ordinary edit, so its forward and backward actions
  // are worked out from the document as it was before and after.
  auto rollback = scene::build_canonical_rollback(session.plugins->components, done.before.to_json(),
                                                  done.after.to_json(), done.changes.commands);
  if (!rollback) return std::unexpected("canonical desktop history: " + rollback.error());
  nlohmann::json actions = nlohmann::json::array();
  for (auto& pair : rollback->history) actions.push_back(pair.take());
  core::HostEvent event =
      renderer::emit_intent_world_commit(host, std::move(actions), rollback->forward_mutations, redo ? "redo" : "undo");
  apply_canonical_commands(host, *session.plugins, done.changes.commands);
  renderer::mark_history_step(host);

  // Ids are resolved only now, after the commands have run: elements brought back by the step
  // exist by this point, and those it removed are dropped by the alive test.
  std::vector<renderer::Entity> touched;
  for (std::uint64_t id : rollback->ids) {
    if (auto e = host.world.resolve_entity(id); e && host.world.alive(*e)) touched.push_back(*e);
  }
  renderer::select_entities(host, touched);

  if (!event.payload) return std::unexpected(std::string("canonical desktop history event has no payload"));
  auto envelope = build_update_envelope(done.update, writer_position(session), *schema);
  if (!envelope) return std::unexpected(envelope.error());
  auto sent = send_commit(session, event.payload->take(), std::move(*envelope), "canonical desktop outgoing channel closed");
  if (!sent) return std::unexpected(sent.error());
  return true;
}

namespace {

// Every request kind that acts on a range gets the edit's selection.
void set_request_range(LocalTextCommand& command, const ym::RelativeTextRange& selection) {
  // Requests are built with an empty range, as insert_text_request does, and get it here. A kind
  // without a range member is left alone; the choice is made at compile time for each alternative.
  std::visit(
      [&](auto& request) {
        if constexpr (requires { request.range; }) request.range = selection;
      },
      command);
}

// Ends the batch when editing has moved to another element. Entity and stable id must both match
// to keep it, so a reused entity handle does not carry on the old element's session. The event
// counter is not touched here: text_selection sets it when it opens the next session.
void close_other_text_session(BoardSession& session, renderer::Entity entity, std::uint64_t stable_id) {
  TextBatch& batch = session.text_batch;
  if (!batch.text_entity || *batch.text_entity == std::pair{entity, stable_id}) return;
  if (batch.text_session && session.canonical) {
    ym::close_text_session_if_current(*session.canonical, batch.text_session->first, batch.text_session->second);
  }
  batch.text_entity.reset();
  batch.text_session.reset();
}

// Finds the component that holds structural text by its storage mode instead of a fixed name. None
// or two of them is an error, since nothing would say which to edit. The name is returned as a
// copy, so it does not depend on the schema afterwards.
std::expected<std::string, std::string> structural_text_key(const ym::CanonicalDocState& doc) {
  const std::string* key = nullptr;
  std::size_t count = 0;
  for (const auto& [name, mode] : doc.schema->storage_modes) {
    if (mode != core::StorageMode::crdt_text) continue;
    key = &name;
    ++count;
  }
  if (count != 1) return std::unexpected(std::string("registry must declare exactly one structural text component"));
  return *key;
}

// The edit's selection as positions that survive the next edit, checked against the
// text's limits; the text session is opened when none is.
std::expected<ym::RelativeTextRange, std::string> text_selection(BoardSession& session, std::uint64_t stable_id,
                                                                 const core::TextEditSnapshot& edit,
                                                                 const std::string& key) {
  ym::CanonicalDocState& doc = *session.canonical;
  // Tested before get_or_insert_map, which would otherwise create an empty root in a document that
  // lacks one.
  if (!doc.doc->has_root("entities")) return std::unexpected(std::string("missing entities root"));
  const crdt::MapRef entities = doc.doc->get_or_insert_map("entities");
  // Starts as an error only because the result has to outlive the read transaction below; the
  // block either returns or overwrites it.
  std::expected<ym::RelativeTextRange, ym::YrsMapError> selection = std::unexpected(ym::YrsMapError::unresolved_text_position());
  {
    // The inner block ends this read transaction before open_text_session works on the same
    // document.
    const auto txn = doc.doc->read();
    auto instance = ym::live_component_instance(txn, entities, stable_id, key);
    if (!instance) return std::unexpected(instance.error().message());
    auto blocks = ym::read_instance_text_blocks(txn, instance->content);
    if (!blocks) return std::unexpected(blocks.error().message());
    if (auto limits = ym::check_structural_text_limits(*blocks); !limits) return std::unexpected(limits.error().message());
    selection = ym::make_relative_text_range(txn, instance->content, edit.anchor, edit.caret);
  }
  if (!selection) return std::unexpected(selection.error().message());

  TextBatch& batch = session.text_batch;
  // A failed request closes its session in the document; a closed one is opened again.
  if (batch.text_session && !ym::text_session_get(doc, batch.text_session->first)) batch.text_session.reset();
  if (!batch.text_session) {
    auto opened = ym::open_text_session(doc, stable_id, edit.anchor, edit.caret);
    if (!opened) return std::unexpected(opened.error().message());
    batch.text_session = {opened->session_key, opened->epoch};
    // Numbering starts again with each session: the first edit uses 1, and canonical_write_text
    // adds one after each successful send, so the next uses 2.
    batch.text_event_counter = 1;
  }
  return std::move(*selection);
}

// The attributes typed text takes: the edit's typing style when it is an object.
const nlohmann::json& typing_style_of(const core::TextEditSnapshot& edit) {
  // Static, so that the returned reference stays valid when the style is no object. In the other
  // case it points into the edit, which must outlive its use.
  static const nlohmann::json none = nlohmann::json::object();
  return edit.typing_style.get().is_object() ? edit.typing_style.get() : none;
}

// The element's caret where the edit left it (lines are blocks).
void place_caret(renderer::CanvasHost& host, renderer::Entity entity, const ym::CanonicalDocState& doc,
                 std::uint64_t stable_id, const std::string& key,
                 const std::pair<ym::RelativeTextPosition, ym::RelativeTextPosition>& selection) {
  const crdt::MapRef entities = doc.doc->get_or_insert_map("entities");
  // The resolved positions are copied out so that the read transaction is over before the
  // element's behavior changes the world.
  std::optional<std::pair<ym::TextPosition, ym::TextPosition>> at;
  {
    const auto txn = doc.doc->read();
    auto instance = ym::live_component_instance(txn, entities, stable_id, key);
    if (!instance) return;
    auto anchor = ym::resolve_relative_text_position(txn, instance->content, selection.first);
    auto head = ym::resolve_relative_text_position(txn, instance->content, selection.second);
    // Both ends are needed: if one no longer resolves, the element keeps the selection it has.
    if (anchor && head) at.emplace(*anchor, *head);
  }
  const auto* behavior = core::find_element_behavior(host.behaviors(), host.world, entity);
  if (!at || !behavior) return;
  // Tool state and redraw are touched only when the behavior reports success, so a refused
  // selection causes no extra frame.
  if (behavior->set_text_selection(host.world, entity, {at->first.block, at->first.offset},
                                   {at->second.block, at->second.offset})) {
    host.tool_state().changed = true;
    renderer::request_redraw(host);
  }
}

}  // namespace

// The common gate for text editing through the document. It gives nothing when no text is being
// edited, when the document is not the authority, or when the element has no stable id yet, since
// the document knows elements only by that id. canonical_apply_local_text then reports the input
// as not handled.
std::optional<TextEditTarget> canonical_text_edit_target(BoardSession& session) {
  if (!session.scene || !canonical_authority_active(session)) return std::nullopt;
  auto edited = renderer::active_text_edit_state(*session.scene);
  if (!edited) return std::nullopt;
  const auto id = session.scene->world.entity_stable_id(edited->first);
  if (!id) return std::nullopt;
  return TextEditTarget{edited->first, *id, std::move(edited->second)};
}

// Taken before a remote update and given to restore_text_selection after it. The positions are
// tied to the text around them, not to an index: with the caret at offset 5, three characters
// inserted by a peer at the start of that block put it at 8. Without an active edit, or when
// either end cannot be expressed, nothing is kept.
std::optional<KeptTextSelection> keep_text_selection(BoardSession& session) {
  auto target = canonical_text_edit_target(session);
  if (!target || !session.canonical) return std::nullopt;
  const ym::CanonicalDocState& doc = *session.canonical;
  auto key = structural_text_key(doc);
  if (!key || !doc.doc->has_root("entities")) return std::nullopt;
  const crdt::MapRef entities = doc.doc->get_or_insert_map("entities");
  const auto txn = doc.doc->read();
  auto instance = ym::live_component_instance(txn, entities, target->stable_id, *key);
  if (!instance) return std::nullopt;
  auto anchor = ym::make_relative_text_position(txn, instance->content, target->edit.anchor);
  auto caret = ym::make_relative_text_position(txn, instance->content, target->edit.caret);
  if (!anchor || !caret) return std::nullopt;
  return KeptTextSelection{target->entity, target->stable_id, std::move(*key), {std::move(*anchor), std::move(*caret)}};
}

// Call this after the update's commands have reached the world, as the positions are resolved
// against the new document text.
void restore_text_selection(BoardSession& session, const KeptTextSelection& kept) {
  if (!session.scene || !session.canonical) return;
  renderer::CanvasHost& host = *session.scene;
  // Only while the same element is still the one edited.
  auto edited = renderer::active_text_edit_state(host);
  // The update may have ended the editing or removed the element, so both are tested again instead
  // of relying on the kept entity.
  if (!edited || edited->first != kept.entity || !host.world.alive(kept.entity)) return;
  place_caret(host, kept.entity, *session.canonical, kept.stable_id, kept.key, kept.selection);
}

// The way into the document for a local text edit. It turns the selection into relative positions,
// applies the command, brings the world and caret along, then queues the commit. Unlike
// write_local_commit, the world does not show the change yet, so the commands read from the
// document are applied here.
std::expected<void, std::string> canonical_write_text(BoardSession& session, renderer::Entity entity,
                                                      std::uint64_t stable_id, const core::TextEditSnapshot& edit,
                                                      LocalTextCommand command) {
  close_other_text_session(session, entity, stable_id);
  if (!session.canonical) return std::unexpected(std::string("canonical desktop Doc unavailable"));
  ym::CanonicalDocState& doc = *session.canonical;
  auto key = structural_text_key(doc);
  if (!key) return std::unexpected(key.error());
  auto selection = text_selection(session, stable_id, edit, *key);
  if (!selection) return std::unexpected(selection.error());
  // Recorded once text_selection has ensured an open session, and before the writer test, so that
  // close_other_text_session can find and close that session even if this edit goes no further.
  session.text_batch.text_entity = {entity, stable_id};
  if (session.writer_state != std::optional<bool>(true)) {
    return std::unexpected(std::string("canonical desktop writer unavailable"));
  }
  // Taken before the edit, so the envelope names the position the edit was made from.
  const WriterPosition writer = writer_position(session);

  set_request_range(command, *selection);
  // Always set at this point: text_selection either returned an error or left a session open.
  const auto [session_key, epoch] = *session.text_batch.text_session;
  auto edited = ym::apply_local_text_update(doc, session_key, epoch, session.text_batch.text_event_counter, command);
  if (!edited) return std::unexpected(edited.error().message());
  auto schema = ym::read_schema_version(doc);
  if (!schema) return std::unexpected("canonical schema: " + schema.error().message());

  if (!session.scene || !session.plugins) return std::unexpected(std::string("canonical desktop Doc unavailable"));
  renderer::CanvasHost& host = *session.scene;
  auto rollback = scene::build_canonical_rollback(session.plugins->components, edited->snapshot_before.to_json(),
                                                  edited->snapshot_after.to_json(), edited->changes.commands);
  if (!rollback) return std::unexpected("canonical desktop text: " + rollback.error());
  nlohmann::json actions = nlohmann::json::array();
  for (auto& pair : rollback->history) actions.push_back(pair.take());
  core::HostEvent event = renderer::emit_intent_world_commit(host, std::move(actions), rollback->forward_mutations, "text");
  apply_canonical_commands(host, *session.plugins, edited->changes.commands);
  // Follows the commands because the caret is set as a block and offset, which must exist in the
  // element's text. A line typed in a new block has no place there until the world has been
  // updated.
  place_caret(host, entity, doc, stable_id, *key, edited->selection_after);

  if (!event.payload) return std::unexpected(std::string("canonical desktop text event has no payload"));
  auto envelope = build_update_envelope(edited->update, writer, *schema);
  if (!envelope) return std::unexpected(envelope.error());
  if (!session.writer_outgoing) return std::unexpected(std::string("canonical desktop outgoing queue unavailable"));
  auto sent = send_commit(session, event.payload->take(), std::move(*envelope), "realtime outgoing channel closed");
  if (!sent) return std::unexpected(sent.error());
  ++session.text_batch.text_event_counter;
  return {};
}

// Both ends are included: first 2 and last 4 give the refs of blocks 2, 3 and 4. A first above
// last gives an empty list, and a single block that cannot be read fails the whole request instead
// of leaving a gap.
std::expected<std::vector<ym::BlockRef>, std::string> canonical_block_refs(BoardSession& session, std::uint64_t stable_id,
                                                                         std::uint32_t first, std::uint32_t last) {
  if (!session.canonical) return std::unexpected(std::string("canonical desktop Doc unavailable"));
  ym::CanonicalDocState& doc = *session.canonical;
  auto key = structural_text_key(doc);
  if (!key) return std::unexpected(key.error());
  if (!doc.doc->has_root("entities")) return std::unexpected(std::string("missing entities root"));
  const crdt::MapRef entities = doc.doc->get_or_insert_map("entities");
  const auto txn = doc.doc->read();
  auto instance = ym::live_component_instance(txn, entities, stable_id, *key);
  if (!instance) return std::unexpected(instance.error().message());
  std::vector<ym::BlockRef> refs;
  for (std::uint32_t i = first; i <= last; ++i) {
    auto ref = ym::block_ref_at(txn, instance->content, i);
    if (!ref) return std::unexpected(ref.error().message());
    refs.push_back(std::move(*ref));
  }
  return refs;
}

// The range is left empty on purpose: canonical_write_text fills it from the edit's selection.
LocalTextCommand insert_text_request(const core::TextEditSnapshot& edit, std::string text) {
  return ym::InsertTextRequest{0, utils::JsonBox(typing_style_of(edit)), {}, std::move(text)};
}

std::expected<LocalTextOutcome, std::string> canonical_apply_local_text(BoardSession& session, std::string_view text) {
  auto target = canonical_text_edit_target(session);
  if (!target) return LocalTextOutcome::not_handled;
  const core::TextEditSnapshot& edit = target->edit;
  // Empty text with a bare caret changes nothing, so no commit is made, yet the input counts as
  // handled. With a selected range it goes on as an insert of nothing over that range.
  if (text.empty() && edit.anchor.block == edit.caret.block && edit.anchor.offset == edit.caret.offset) {
    return LocalTextOutcome::handled;
  }
  std::vector<std::string> lines = local_text_lines(text, edit.single_line);
  LocalTextCommand command;
  // One line stays within its block. More lines become a paste of one block each: "ab\ncd" gives
  // two blocks, both with the current typing style.
  if (lines.size() == 1) {
    command = insert_text_request(edit, std::move(lines.front()));
  } else {
    const nlohmann::json& style = typing_style_of(edit);
    ym::PasteBlocksRequest paste;
    for (std::string& line : lines) {
      ym::TextBlock block;
      block.spans.push_back(ym::TextSpan{std::move(line), utils::JsonBox(style)});
      paste.blocks.push_back(std::move(block));
    }
    command = std::move(paste);
  }
  auto written = canonical_write_text(session, target->entity, target->stable_id, edit, std::move(command));
  if (!written) return std::unexpected(written.error());
  return LocalTextOutcome::handled;
}

// Splits typed or pasted text into lines, with at least one in the result even for empty text.
// Single-line editors get a space for each line break character, so "a\r\nb" becomes "a", two
// spaces and "b". Otherwise "\r\n" and a lone "\r" count as one break each: "a\r\nb\n" gives "a",
// "b" and an empty last line.
std::vector<std::string> local_text_lines(std::string_view text, bool single_line) {
  std::string normal;
  normal.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (single_line) {
      normal.push_back(c == '\r' || c == '\n' ? ' ' : c);
    } else if (c == '\r') {
      normal.push_back('\n');
      // Steps over the second half of a "\r\n" pair, which would otherwise add an empty line.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      normal.push_back(c);
    }
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = normal.find('\n', start);
    // The piece is pushed before the end test, so the text after the last break is kept, even when
    // it is empty.
    lines.push_back(normal.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace tarvel::desktop::board
