// The board's undo manager: configuration, the context every item carries,
// and pruning of the items a remote change conflicts with.
#include "tarvel/core/yrs_map/history.hpp"

#include <algorithm>
#include <any>
#include <utility>

#include "tarvel/core/yrs_map/canonical_doc.hpp"

namespace tarvel::core::yrs_map {

namespace {

// The returned copy is made before the guard releases the lock, so the caller gets a consistent
// snapshot and needs no lock to read it.
HistoryContext copy_shared(LockedHistoryContext& shared) {
  std::lock_guard lock(shared.mutex);
  return shared.data;
}

// Keeps the order of the stack, so out[i] describes stack[i]. step() depends on this when it finds
// the stepped item by index.
std::vector<HistoryContext> contexts_of(const std::vector<crdt::StackItem>& stack) {
  std::vector<HistoryContext> out;
  out.reserve(stack.size());
  for (const auto& item : stack) out.push_back(history_context_of(item));
  return out;
}

// The pointer form of any_cast gives null instead of throwing when the item holds no
// HistoryContext. Such an item never conflicts and therefore survives pruning.
bool item_conflicts(const crdt::StackItem& item, const HistoryPaths& paths, const DocSchemaTable& schema) {
  const auto* own = std::any_cast<HistoryContext>(&item.data);
  return own && history_paths_conflict(own->touched_paths, paths, schema);
}

}  // namespace

HistoryContext history_context_of(const crdt::StackItem& item) {
  const auto* own = std::any_cast<HistoryContext>(&item.data);
  return own ? *own : HistoryContext{};
}

// Keeps the clock, timeout and context after the first build because prune_against() builds a new
// manager from them. The document is not owned and must outlive this object.
struct CanonicalHistory::Impl {
  crdt::Doc* doc;
  crdt::UndoManager::Clock clock;
  std::uint64_t timeout;
  std::shared_ptr<LockedHistoryContext> context;
  std::unique_ptr<crdt::UndoManager> manager;

  void build(std::vector<crdt::StackItem> undo_items, std::vector<crdt::StackItem> redo_items) {
    crdt::UndoManager::Options options;
    options.tracked_origins = {std::string(kOriginLocal), std::string(kOriginLocalText)};
    options.capture_timeout_ms = timeout;
    options.clock = clock;
    options.undo_stack = std::move(undo_items);
    options.redo_stack = std::move(redo_items);
    // The old manager (if any) detaches when it is replaced; no transaction
    // runs while both observe the document.
    auto fresh = std::make_unique<crdt::UndoManager>(*doc, doc->get_or_insert_map(kEntitiesRoot), std::move(options));
    // The callback holds its own share of the context. It copies whatever is installed at that
    // moment, so a writer has to set the context before its commit creates the item.
    fresh->on_item_added([shared = context](crdt::StackEvent& event) { event.item.data = copy_shared(*shared); });
    fresh->on_item_updated([shared = context](crdt::StackEvent& event) {
      // A later change is merged into an existing item. The selection before the item is left
      // alone, the selection after it and the group id are overwritten, and the paths are united:
      // before A, after B, paths {x} merged with after C, paths {y} gives before A, after C, paths
      // {x, y}.
      auto* own = std::any_cast<HistoryContext>(&event.item.data);
      if (!own) own = &event.item.data.emplace<HistoryContext>();
      std::lock_guard lock(shared->mutex);
      own->history_selection_after = shared->data.history_selection_after;
      own->history_group_id = shared->data.history_group_id;
      own->touched_paths.insert(shared->data.touched_paths.begin(), shared->data.touched_paths.end());
    });
    manager = std::move(fresh);
  }
};

CanonicalHistory::CanonicalHistory(crdt::Doc& doc, crdt::UndoManager::Clock clock, std::uint64_t capture_timeout_ms,
                                   std::shared_ptr<LockedHistoryContext> context,
                                   std::vector<crdt::StackItem> undo_items, std::vector<crdt::StackItem> redo_items)
    : impl_(std::make_unique<Impl>(Impl{&doc, std::move(clock), capture_timeout_ms, std::move(context), nullptr})) {
  impl_->build(std::move(undo_items), std::move(redo_items));
}

// Defined here because destroying the unique_ptr needs the complete Impl type.
CanonicalHistory::~CanonicalHistory() = default;

void CanonicalHistory::stop_capturing() { impl_->manager->stop_capturing(); }
void CanonicalHistory::join_next() { impl_->manager->join_next(); }

// Returns true only when items were dropped. The manager has then been replaced, so references
// taken earlier from manager() or its stacks are no longer valid.
bool CanonicalHistory::prune_against(const HistoryPaths& paths, const DocSchemaTable& schema) {
  auto conflicts = [&](const crdt::StackItem& item) { return item_conflicts(item, paths, schema); };
  const auto& m = *impl_->manager;
  if (std::none_of(m.undo_stack().begin(), m.undo_stack().end(), conflicts) &&
      std::none_of(m.redo_stack().begin(), m.redo_stack().end(), conflicts))
    return false;
  auto [undo_items, redo_items] = impl_->manager->take_stacks();
  std::erase_if(undo_items, conflicts);
  std::erase_if(redo_items, conflicts);
  impl_->build(std::move(undo_items), std::move(redo_items));
  return true;
}

// Returns the context of the item that was stepped, or nullopt when the stack is empty or nothing
// changed. `from` and `to` refer to the live stacks, so their sizes after the call tell what the
// library did.
std::expected<std::optional<HistoryContext>, crdt::TransactError> CanonicalHistory::step(bool undo) {
  auto& m = *impl_->manager;
  const auto& from = undo ? m.undo_stack() : m.redo_stack();
  const auto& to = undo ? m.redo_stack() : m.undo_stack();
  if (from.empty()) return std::nullopt;
  const std::size_t to_before = to.size();
  // The library drops items that change nothing any more and goes on with
  // the next one, so any of them may be the item it ends up stepping.
  const std::vector<HistoryContext> contexts = contexts_of(from);
  // The item the step pushes copies the shared context: it must be the
  // stepped item's own, not whatever the last local commit installed.
  HistoryContext saved;
  {
    std::lock_guard lock(impl_->context->mutex);
    saved = std::exchange(impl_->context->data, contexts.back());
  }
  // The hook for added items runs inside this call and takes the context lock itself, which is why
  // the lock is released first.
  auto changed = undo ? m.undo() : m.redo();
  {
    // Put back before the result is looked at, so a failed step also leaves the shared context as
    // it was.
    std::lock_guard lock(impl_->context->mutex);
    impl_->context->data = std::move(saved);
  }
  if (!changed) return std::unexpected(changed.error());
  if (!*changed) return std::nullopt;
  // The stepped item was the last one removed, so its old index is the size that is left. From [a,
  // b, c] with c dropped and b stepped, one item remains and contexts[1] is b.
  const HistoryContext& stepped = contexts[from.size()];
  // The pushed item copied the context of the top item. That is right when exactly one item left
  // the stack; after a dropped item it has to be overwritten with the context of the one really
  // stepped.
  if (to.size() > to_before && from.size() + 1 != contexts.size()) (undo ? m.top_redo() : m.top_undo())->data = stepped;
  return stepped;
}

bool CanonicalHistory::can_undo() const { return impl_->manager->can_undo(); }
bool CanonicalHistory::can_redo() const { return impl_->manager->can_redo(); }
std::vector<HistoryContext> CanonicalHistory::undo_contexts() const {
  return contexts_of(impl_->manager->undo_stack());
}
std::vector<HistoryContext> CanonicalHistory::redo_contexts() const {
  return contexts_of(impl_->manager->redo_stack());
}
crdt::UndoManager& CanonicalHistory::manager() { return *impl_->manager; }
const std::shared_ptr<LockedHistoryContext>& CanonicalHistory::context() const { return impl_->context; }

void build_undo_manager(CanonicalDocState& state, crdt::UndoManager::Clock clock, std::uint64_t capture_timeout_ms) {
  // The old history goes first, so two managers never observe the document together. Its undo and
  // redo items are lost with it.
  state.history.reset();
  state.history =
      std::make_unique<CanonicalHistory>(*state.doc, std::move(clock), capture_timeout_ms, state.history_context);
}

}  // namespace tarvel::core::yrs_map
