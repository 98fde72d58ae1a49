#include "tarvel/core/yrs_map/history.hpp"

#include "tarvel/core/yrs_map/canonical_doc.hpp"

namespace tarvel::core::yrs_map {

struct CanonicalHistory::Impl {};

CanonicalHistory::CanonicalHistory(crdt::Doc&, crdt::UndoManager::Clock, std::uint64_t,
                                   std::shared_ptr<LockedHistoryContext>, std::vector<crdt::StackItem>,
                                   std::vector<crdt::StackItem>)
    : impl_(std::make_unique<Impl>()) {}
CanonicalHistory::~CanonicalHistory() = default;
void CanonicalHistory::stop_capturing() {}
void CanonicalHistory::prune_against(const HistoryPaths&, const DocSchemaTable&) {}

}  // namespace tarvel::core::yrs_map

// Placeholders until the history is built.
namespace tarvel::core::yrs_map {
bool CanonicalHistory::can_undo() const { return false; }
bool CanonicalHistory::can_redo() const { return false; }
void build_undo_manager(CanonicalDocState&, crdt::UndoManager::Clock, std::uint64_t) {}
std::expected<std::optional<HistoryStep>, YrsMapError> undo_manager_step(CanonicalDocState&, bool) {
  return std::nullopt;
}
void reset_undo_grouping(CanonicalDocState& state) { state.undo_grouping_key.reset(); }
void set_history_context(CanonicalDocState& state, const HistoryContext& context, HistoryPaths paths) {
  state.undo_grouping_key = context.history_group_id;
  std::lock_guard lock(state.history_context->mutex);
  state.history_context->data = context;
  state.history_context->data.touched_paths = std::move(paths);
}
std::uint64_t undo_clock_now_ms() { return 0; }
}  // namespace tarvel::core::yrs_map
