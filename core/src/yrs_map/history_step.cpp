// One undo or redo step on the canonical document, reported like a local
// commit, and the undo-grouping hooks of the tracked writers.
#include <set>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/yrs_map/canonical_doc.hpp"
#include "tarvel/core/yrs_map/history.hpp"
#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/crdt/update.hpp"

namespace tarvel::core::yrs_map {

namespace {

// An undo can bring back an entity map or component instance that a concurrent
// remote change had written "alive" into after we replaced it: the write went
// into the replaced copy, so the restored one has no "alive" and the whole
// board would stop reading. Such a map is dead, as the remote client wanted.
void settle_restored_maps(CanonicalDocState& state) {
  std::set<std::uint64_t> ids;
  bool all = false;
  {
    std::lock_guard lock(state.collector->mutex);
    ids = state.collector->data.changed_ids;
    all = state.collector->data.full_reread;
  }
  const crdt::MapRef entities = state.doc->get_or_insert_map(kEntitiesRoot);
  std::vector<crdt::MapRef> dead;
  {
    const crdt::ReadTxn txn = state.doc->read();
    auto visit = [&](const crdt::MapRef& entity) {
      const auto alive = alive_flag(txn, entity);
      if (!alive) {
        dead.push_back(entity);
        return;
      }
      if (!*alive) return;
      const auto components = map_at(txn, entity, "components");
      if (!components) return;
      for (const auto& [key, value] : components->entries(txn)) {
        const auto* type = std::get_if<crdt::TypeRef>(&value);
        const auto instance = type ? type->as_map() : std::nullopt;
        if (instance && !alive_flag(txn, *instance)) dead.push_back(*instance);
      }
    };
    if (all) {
      for (const auto& [key, value] : entities.entries(txn)) {
        const auto* type = std::get_if<crdt::TypeRef>(&value);
        if (auto entity = type ? type->as_map() : std::nullopt) visit(*entity);
      }
    } else {
      for (std::uint64_t id : ids) {
        if (auto entity = map_at(txn, entities, entity_id_key(id))) visit(*entity);
      }
    }
  }
  if (dead.empty()) return;
  auto txn = state.doc->try_transact(std::string(kOriginMigration));
  if (!txn) return;
  for (const auto& map : dead) map.insert(*txn, "alive", crdt::Any(false));
  txn->commit();
}

}  // namespace

std::expected<std::optional<HistoryStep>, YrsMapError> undo_manager_step(CanonicalDocState& state, bool undo) {
  {
    auto probe = state.doc->try_transact();
    if (!probe) return std::unexpected(YrsMapError::unexpected_shape("canonical history transaction busy"));
    probe->commit();
  }
  if (!state.history || !(undo ? state.history->can_undo() : state.history->can_redo())) return std::nullopt;

  auto before = read_state_snapshot(state);
  if (!before) return std::unexpected(std::move(before.error()));
  const crdt::StateVector since = state.doc->state_vector();

  auto stepped = state.history->step(undo);
  if (!stepped) return std::unexpected(YrsMapError::unexpected_shape("canonical history transaction busy"));
  if (!*stepped) return std::nullopt;
  const HistoryContext& context = **stepped;
  // The document has changed: whatever fails below, no later change may join
  // the item this step pushed.
  reset_undo_grouping(state);
  settle_restored_maps(state);

  HistoryStep step;
  step.update = state.doc->encode_diff(since);
  if (!crdt::validate_update(step.update))
    return std::unexpected(YrsMapError::unexpected_shape("decode canonical history update"));
  auto after = read_state_snapshot(state);
  if (!after) return std::unexpected(std::move(after.error()));
  auto changes = read_changed_entities(state, undo ? ReadMode::Undo : ReadMode::Redo);
  if (!changes) return std::unexpected(std::move(changes.error()));

  step.changes = std::move(*changes);
  step.selection = undo ? context.history_selection_before : context.history_selection_after;
  step.before = std::move(*before);
  step.after = std::move(*after);
  step.can_undo = state.history->can_undo();
  step.can_redo = state.history->can_redo();
  return step;
}

void reset_undo_grouping(CanonicalDocState& state) {
  if (state.history) state.history->stop_capturing();
  state.undo_grouping_key.reset();
}

void set_history_context(CanonicalDocState& state, const HistoryContext& context, HistoryPaths paths) {
  const bool same_group =
      context.history_group_id && state.undo_grouping_key && *context.history_group_id == *state.undo_grouping_key;
  if (!same_group && state.history) state.history->stop_capturing();
  state.undo_grouping_key = context.history_group_id;
  std::lock_guard lock(state.history_context->mutex);
  state.history_context->data = HistoryContext{context.history_selection_before, context.history_selection_after,
                                               context.history_group_id, std::move(paths)};
}

}  // namespace tarvel::core::yrs_map
