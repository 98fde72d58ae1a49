#pragma once
// Undo and redo of the changes made below one shared type by tracked origins,
// with the behaviour of yjs's UndoManager.
//
//   UndoManager::Options o;
//   o.tracked_origins = {"local"};
//   UndoManager um(doc, doc.get_or_insert_map("entities"), std::move(o));
//   ... edits in transactions with origin "local" ...
//   um.undo();   // reverts the last captured group in one transaction
//
// The manager observes the document until it is destroyed; the document must
// outlive it, and a manager is not created or destroyed from its own callbacks. Deleted content a stack item refers to is kept from garbage
// collection.
#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tarvel/crdt/any.hpp"
#include "tarvel/crdt/doc.hpp"
#include "tarvel/crdt/types.hpp"

namespace tarvel::crdt {

// client -> sorted, merged [clock, clock + length) ranges
using IdRanges = std::map<std::uint64_t, std::vector<std::pair<std::uint64_t, std::uint64_t>>>;

// One undoable step: what it inserted and what it deleted, plus the caller's data.
struct StackItem {
  IdRanges insertions;
  IdRanges deletions;
  AnyMap meta;
  std::any data;  // the caller's own, never read by the manager; a new item starts without
};

enum class UndoStack : std::uint8_t { Undo, Redo };

// Why a stack changed: a push onto `stack`, or a change merged into its top item.
struct StackEvent {
  StackItem& item;  // may be written (e.g. its meta)
  UndoStack stack;
  const std::string& origin;  // of the transaction captured
};

class UndoManager {
 public:
  using Clock = std::function<std::uint64_t()>;  // milliseconds, monotonic
  struct Options {
    std::set<std::string> tracked_origins;  // the manager's own origin is added
    std::string origin = "undo-manager";    // of the manager's own transactions
    std::uint64_t capture_timeout_ms = 500;  // changes closer than this join one item
    Clock clock;                             // steady clock when empty
    std::vector<StackItem> undo_stack;       // initial stacks, bottom first
    std::vector<StackItem> redo_stack;
  };

  UndoManager(Doc& doc, TypeRef scope, Options options);
  ~UndoManager();
  UndoManager(const UndoManager&) = delete;
  UndoManager& operator=(const UndoManager&) = delete;

  // Reverts / reapplies the top item in one transaction with the manager's
  // origin; items that change nothing any more are dropped. Returns whether
  // anything changed; fails when a write transaction is open.
  std::expected<bool, TransactError> undo();
  std::expected<bool, TransactError> redo();
  bool can_undo() const { return !undo_.empty(); }
  bool can_redo() const { return !redo_.empty(); }

  // The next change starts a new item even within the timeout.
  void stop_capturing() { last_change_.reset(); }
  // The next change joins the top item even past the timeout (a follow-up of it).
  void join_next() { join_next_ = true; }

  const std::vector<StackItem>& undo_stack() const { return undo_; }
  const std::vector<StackItem>& redo_stack() const { return redo_; }
  // The top items (nullptr when empty), e.g. to read their meta before a step.
  StackItem* top_undo() { return undo_.empty() ? nullptr : &undo_.back(); }
  StackItem* top_redo() { return redo_.empty() ? nullptr : &redo_.back(); }
  // Moves the stacks out, e.g. to build a new manager from a pruned copy.
  std::pair<std::vector<StackItem>, std::vector<StackItem>> take_stacks();

  // Called on a push onto either stack / when a change merges into the top item.
  void on_item_added(std::function<void(StackEvent&)> fn) { added_ = std::move(fn); }
  void on_item_updated(std::function<void(StackEvent&)> fn) { updated_ = std::move(fn); }

  const std::string& origin() const { return origin_; }
  // Runs from the document's commit; not for callers.
  void after_transaction(Transaction& txn);

 private:
  std::expected<bool, TransactError> pop(std::vector<StackItem>& stack);

  Doc* doc_;
  TypeRef scope_;
  std::set<std::string> tracked_;
  std::string origin_;
  std::uint64_t timeout_;
  Clock clock_;
  std::vector<StackItem> undo_;
  std::vector<StackItem> redo_;
  std::optional<std::uint64_t> last_change_;
  bool join_next_ = false;
  bool undoing_ = false;
  bool redoing_ = false;
  std::uint64_t hook_ = 0;
  std::function<void(StackEvent&)> added_;
  std::function<void(StackEvent&)> updated_;
};

}  // namespace tarvel::crdt
