#pragma once
// Undo and redo of a board as steps on its canonical document. The CRDT
// undo manager records the tracked local changes below "entities"; every
// history item carries a copy of the history context that was installed
// before its change (selections, grouping key, touched paths), so that a
// step can restore the selection and remote updates can drop the items
// they conflict with.
//
//   set_history_context(state, context, history_paths_of_mutations(mutations));
//   ... commit with origin "tarvel:local" ...
//   auto step = undo_manager_step(state, true);   // undo

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarvel/core/yrs_map/changed_entities.hpp"
#include "tarvel/core/yrs_map/error.hpp"
#include "tarvel/core/yrs_map/read.hpp"
#include "tarvel/core/yrs_map/schema.hpp"
#include "tarvel/core/yrs_mutation.hpp"
#include "tarvel/crdt/doc.hpp"
#include "tarvel/crdt/undo_manager.hpp"

namespace tarvel::core::yrs_map {

struct CanonicalDocState;

inline constexpr std::uint64_t kUndoCaptureTimeoutMs = 500;

struct HistoryContext {
  std::vector<std::uint64_t> history_selection_before;
  std::vector<std::uint64_t> history_selection_after;
  std::optional<std::string> history_group_id;
  HistoryPaths touched_paths;
  friend bool operator==(const HistoryContext&, const HistoryContext&) = default;
};

// Shared between the writers that install it and the manager's item hooks.
struct LockedHistoryContext {
  std::mutex mutex;
  HistoryContext data;
};

// Wall-clock milliseconds since the Unix epoch; 0 before it.
std::uint64_t undo_clock_now_ms();

// What a batch of local mutations touches: a field for field writes, the
// whole component for opaque writes and removals, the entity for creation
// and deletion.
HistoryPaths history_paths_of_mutations(std::span<const YrsMutation> mutations);

// The context a stack item carries; an item without one carries an empty context.
HistoryContext history_context_of(const crdt::StackItem& item);

// The first of `items` (in the given order) none of whose touched paths
// conflicts with `paths`; the conflicting ones before it are skipped.
std::optional<std::size_t> next_non_conflicting_history_item(std::span<const HistoryContext> items,
                                                             const HistoryPaths& paths, const DocSchemaTable& schema);

// The board's undo manager and the context its items copy.
class CanonicalHistory {
 public:
  CanonicalHistory(crdt::Doc& doc, crdt::UndoManager::Clock clock, std::uint64_t capture_timeout_ms,
                   std::shared_ptr<LockedHistoryContext> context, std::vector<crdt::StackItem> undo_items = {},
                   std::vector<crdt::StackItem> redo_items = {});
  ~CanonicalHistory();
  CanonicalHistory(const CanonicalHistory&) = delete;
  CanonicalHistory& operator=(const CanonicalHistory&) = delete;

  // The next tracked change starts a new item.
  void stop_capturing();
  // The next tracked change joins the top item, however late it comes.
  void join_next();
  // Drops the items whose touched paths conflict with `paths`; rebuilds the
  // manager only when something was dropped, and tells whether it did.
  bool prune_against(const HistoryPaths& paths, const DocSchemaTable& schema);

  // Reverts (true) or reapplies (false) the top item in one transaction;
  // items that change nothing any more are dropped on the way. Gives the
  // context of the item stepped, which the item pushed onto the other stack
  // carries too, or none when nothing changed; fails when a write
  // transaction is open.
  std::expected<std::optional<HistoryContext>, crdt::TransactError> step(bool undo);

  bool can_undo() const;
  bool can_redo() const;
  // The context each stack item carries, bottom first.
  std::vector<HistoryContext> undo_contexts() const;
  std::vector<HistoryContext> redo_contexts() const;

  crdt::UndoManager& manager();
  const std::shared_ptr<LockedHistoryContext>& context() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Builds the manager over the "entities" root with the board's clock and
// timeout and the state's shared context, and installs it in the state.
void build_undo_manager(CanonicalDocState& state, crdt::UndoManager::Clock clock = undo_clock_now_ms,
                        std::uint64_t capture_timeout_ms = kUndoCaptureTimeoutMs);

struct HistoryStep {
  crdt::Bytes update;
  ChangedEntities changes;
  std::vector<std::uint64_t> selection;
  EntitiesSnapshot before;  // entities snapshots around the step
  EntitiesSnapshot after;
  bool can_undo = false;
  bool can_redo = false;
};

// One undo (true) or redo (false); none when the stack is empty or the
// library finds nothing to change.
std::expected<std::optional<HistoryStep>, YrsMapError> undo_manager_step(CanonicalDocState& state, bool undo);

// The undo-grouping hooks every tracked writer calls before its transaction.
void reset_undo_grouping(CanonicalDocState& state);
void set_history_context(CanonicalDocState& state, const HistoryContext& context, HistoryPaths paths);

}  // namespace tarvel::core::yrs_map
