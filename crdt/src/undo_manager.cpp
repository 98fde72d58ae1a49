// Undo and redo as yjs's UndoManager does them: an undo deletes what a stack
// item inserted and re-creates (as new items) what it deleted; re-created
// items are linked from the originals through `redone`.
#include "tarvel/crdt/undo_manager.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "access.hpp"
#include "store.hpp"

namespace tarvel::crdt {

namespace {

using detail::Access;
using detail::Branch;
using detail::DeleteSet;
using detail::Id;
using detail::Item;
using detail::TxnState;

// Climbs from child through the items of its enclosing types; a root type has no item, which ends
// the walk.
bool is_parent_of(const Branch* parent, const Item* child) {
  while (child) {
    if (child->parent == parent) return true;
    child = child->parent ? child->parent->item : nullptr;
  }
  return false;
}

// Delete sets name clients as the wire does.
bool in_ranges(const DeleteSet& ds, const detail::StructStore& store, Id id) {
  auto it = ds.find(store.client_id(id.client));
  if (it == ds.end()) return false;
  const auto& v = it->second;
  // Needs the ranges sorted and merged: only the last one starting at or before the clock can hold
  // it. With ranges (0, 5) and (10, 3), clock 12 is tested against 10 + 3 and is inside, clock 7
  // against 0 + 5 and is not.
  auto r = std::upper_bound(v.begin(), v.end(), id.clock,
                            [](std::uint64_t c, const std::pair<std::uint64_t, std::uint64_t>& p) { return c < p.first; });
  return r != v.begin() && id.clock < std::prev(r)->first + std::prev(r)->second;
}

void merge_into(DeleteSet& into, const DeleteSet& from) {
  for (const auto& [client, ranges] : from) {
    auto& v = into[client];
    v.insert(v.end(), ranges.begin(), ranges.end());
  }
  // Appending breaks the order that in_ranges searches by; this restores it.
  detail::sort_and_merge(into);
}

void keep_item(Item* item, bool keep) {
  // Stops at the first item that already has the wanted flag, taking its ancestors to have it too,
  // so a flag must be set up the whole chain, as here.
  while (item && item->keep != keep) {
    item->keep = keep;
    item = item->parent ? item->parent->item : nullptr;
  }
}

// Calls f on every struct of the ranges, split to the range boundaries.
template <class F>
void for_each_struct(TxnState& txn, const DeleteSet& ds, F&& f) {
  auto& store = txn.doc->store;
  for (const auto& [id, ranges] : ds) {
    auto found = store.clients.find(id);
    if (!found) continue;
    const detail::ClientIx client = *found;
    for (auto [clock, len] : ranges) {
      if (len == 0) continue;
      std::uint64_t end = std::min(clock + len, store.state(client));
      if (clock >= end) continue;
      detail::get_item_clean_start(txn, {client, clock});
      auto& structs = store.of(client);
      std::size_t i = structs.find(clock);
      while (i < structs.size() && structs[i]->id.clock < end) {
        Item* s = structs[i];
        // Cuts s at the range's end before its length is read below. For clocks 3 to 6 in one
        // struct covering 0 to 9, the first split is at 3 and this one at 7, so f gets exactly 3
        // to 6.
        if (end < s->id.clock + s->length()) detail::get_item_clean_start(txn, {client, end});
        // f may split or add structs of other clients only; re-find by clock
        std::uint64_t next = s->id.clock + s->length();
        f(s);
        auto& again = store.of(client);
        if (next >= store.state(client)) break;
        i = again.find(next);
      }
    }
  }
}

// A re-created type is a new, empty one of the same kind.
detail::Content copy_content(detail::DocState& doc, const detail::Content& c) {
  if (const Branch* t = c.type_or_null()) {
    Branch* b = doc.new_branch(t->kind);
    b->set_tag(t->tag());
    return detail::Content::type(b);
  }
  return c.clone();
}

bool deleted_by_stack(const std::vector<StackItem>& stack, const detail::StructStore& store, Id id) {
  return std::any_of(stack.begin(), stack.end(),
                     [&](const StackItem& s) { return in_ranges(s.deletions, store, id); });
}

// Brings one deleted item back as a new local item. redo returns the item that now stands for it,
// or nullptr if it cannot return. A deleted parent comes first, by recursion, and must be in
// redo_items or already re-created. items_to_delete holds the insertions of the stack item being
// popped.
struct Redoer {
  TxnState& txn;
  const std::unordered_set<Item*>& redo_items;
  const DeleteSet& items_to_delete;
  const std::vector<StackItem>& undo_stack;
  const std::vector<StackItem>& redo_stack;

  Item* clean_start(Id id) { return detail::get_item_clean_start(txn, id); }

  Item* redo(Item* item) {
    if (item->has_redone) return clean_start(txn.doc->redone_of(item));
    Item* parent_item = item->parent->item;
    if (parent_item && parent_item->deleted) {
      if (!parent_item->has_redone && (!redo_items.contains(parent_item) || !redo(parent_item))) return nullptr;
      while (parent_item->has_redone) parent_item = clean_start(txn.doc->redone_of(parent_item));
    }
    Branch* parent_type = item->parent;
    if (parent_item) {
      Branch* t = parent_item->is_gc() ? nullptr : parent_item->content.type_or_null();
      if (!t) return nullptr;
      parent_type = t;
    }
    auto parent_of = [](const Item* i) { return i->parent ? i->parent->item : nullptr; };
    Item* left = nullptr;
    Item* right = nullptr;
    if (!item->has_parent_sub()) {
      // at the old position, among the re-created neighbours
      auto trace = [&](Item* from) -> Item* {
        // Follows the redone links until the item lies under the same parent as the new one;
        // nullptr when the chain ends first.
        Item* t = from;
        while (t && (!t->parent || parent_of(t) != parent_item)) t = t->has_redone ? clean_start(txn.doc->redone_of(t)) : nullptr;
        return t;
      };
      for (left = item->left; left; left = left->left)
        if (Item* t = trace(left)) {
          left = t;
          break;
        }
      // Starts at item itself: if its parent was not re-created, the deleted original is the right
      // neighbour and the new item goes in front of it. Otherwise a later neighbour with a
      // counterpart in the new parent is used.
      for (right = item; right; right = right->right)
        if (Item* t = trace(right)) {
          right = t;
          break;
        }
    } else {
      if (item->right) {
        // Something was written under this key later. Set a key to 1, then to 2 in a separate
        // stack item, and undo that: the item for 2 is right of the item for 1 and in
        // items_to_delete, so left moves onto it and 1 is re-created after it.
        left = item;
        // rights that are being undone anyway may be replaced
        while (left && left->right &&
               (left->right->has_redone || in_ranges(items_to_delete, txn.doc->store, left->right->id) ||
                deleted_by_stack(undo_stack, txn.doc->store, left->right->id) ||
                deleted_by_stack(redo_stack, txn.doc->store, left->right->id))) {
          left = left->right;
          while (left->has_redone) left = clean_start(txn.doc->redone_of(left));
        }
        if (left && left->right) return nullptr;  // overwritten by another client
      } else {
        left = parent_type->map.get(item->parent_sub);
      }
      // After the parent was re-created, left may still lie in the old parent; the new parent's
      // own entry for the key, if any, takes its place.
      if (left && parent_of(left) != parent_item) left = parent_type->map.get(item->parent_sub);
    }
    // The id insert_local will give the new item. It must be read after the recursion above, which
    // inserts parents and moves the local clock on.
    Id next{txn.doc->local, txn.doc->store.state(txn.doc->local)};
    txn.doc->set_redone(item, next);
    Item* redone =
        detail::insert_local(txn, parent_type, left, right, item->parent_sub, copy_content(*txn.doc, item->content));
    keep_item(redone, true);
    return redone;
  }
};

std::uint64_t steady_ms() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

}  // namespace

// The hook captures this, so the manager must keep its address, and the doc must outlive it, as
// the destructor reaches into it.
UndoManager::UndoManager(Doc& doc, TypeRef scope, Options options)
    : doc_(&doc),
      scope_(scope),
      tracked_(std::move(options.tracked_origins)),
      origin_(std::move(options.origin)),
      timeout_(options.capture_timeout_ms),
      clock_(options.clock ? std::move(options.clock) : Clock(steady_ms)),
      undo_(std::move(options.undo_stack)),
      redo_(std::move(options.redo_stack)) {
  // Its own origin is tracked because the transactions of undo and redo must pass the check in
  // after_transaction to fill the opposite stack.
  tracked_.insert(origin_);
  // stacks from elsewhere: lookups need sorted, merged ranges
  for (auto* stack : {&undo_, &redo_})
    for (auto& item : *stack) {
      detail::sort_and_merge(item.insertions);
      detail::sort_and_merge(item.deletions);
    }
  auto& st = Access::state(doc);
  hook_ = st.next_hook++;
  st.after_txn.emplace_back(hook_, [this](Transaction& txn) { after_transaction(txn); });
}

UndoManager::~UndoManager() {
  std::erase_if(Access::state(*doc_).after_txn, [this](const auto& h) { return h.first == hook_; });
}

std::pair<std::vector<StackItem>, std::vector<StackItem>> UndoManager::take_stacks() {
  return {std::exchange(undo_, {}), std::exchange(redo_, {})};
}

void UndoManager::after_transaction(Transaction& txn) {
  TxnState& st = Access::state(txn);
  if (!tracked_.contains(st.origin)) return;
  // Taken after the origin check and before the scope check: an untracked transaction leaves the
  // request standing, a tracked one uses it up even if it changed nothing in scope.
  const bool join_asked = std::exchange(join_next_, false);
  const Branch* scope = Access::branch(scope_);
  bool touched = false;
  for (const auto& [type, subs] : st.changed) {
    if (type->item && type->item->deleted) continue;
    for (const Branch* t = type; t && !touched; t = t->item ? t->item->parent : nullptr) touched = t == scope;
    if (touched) break;
  }
  if (!touched) return;
  bool undoing = undoing_;
  // An undo files its reverse on the redo stack; a redo files on the undo stack and leaves the
  // rest of redo_ in place.
  std::vector<StackItem>& stack = undoing ? redo_ : undo_;
  if (undoing) stop_capturing();
  else if (!redoing_) redo_.clear();  // a new change: what was undone cannot be redone
  DeleteSet insertions;
  const detail::StructStore& store = st.doc->store;
  store.each([&](detail::ClientIx client, const detail::StructList&) {
    std::uint64_t before = st.before(client);
    std::uint64_t after = store.state(client);
    if (after > before) insertions[store.client_id(client)].emplace_back(before, after - before);
  });
  DeleteSet deletions = st.ds;
  detail::sort_and_merge(deletions);
  std::uint64_t now = clock_();
  bool added = false;
  // With a timeout of 500, changes at 1000 and 1499 join and one at 1500 does not. An undo or redo
  // gets its own stack item in any case.
  const bool join = join_asked || (last_change_ && now - *last_change_ < timeout_);
  if (join && !stack.empty() && !undoing && !redoing_) {
    merge_into(stack.back().deletions, deletions);
    merge_into(stack.back().insertions, insertions);
  } else {
    stack.push_back(StackItem{std::move(insertions), deletions, {}, {}});
    added = true;
  }
  if (!undoing && !redoing_) last_change_ = now;
  for_each_struct(st, deletions, [&](Item* item) {
    if (!item->is_gc() && is_parent_of(scope, item)) keep_item(item, true);
  });
  StackEvent event{stack.back(), undoing ? UndoStack::Redo : UndoStack::Undo, st.origin};
  if (added && added_) added_(event);
  if (!added && updated_) updated_(event);
}

std::expected<bool, TransactError> UndoManager::undo() {
  // Must stay set through the commit inside pop, as after_transaction reads it to choose the
  // stack.
  undoing_ = true;
  auto r = pop(undo_);
  undoing_ = false;
  return r;
}

std::expected<bool, TransactError> UndoManager::redo() {
  // Keeps after_transaction from clearing redo_, which may still hold further steps, and from
  // joining the result to an earlier change.
  redoing_ = true;
  auto r = pop(redo_);
  redoing_ = false;
  return r;
}

std::expected<bool, TransactError> UndoManager::pop(std::vector<StackItem>& stack) {
  auto txn = doc_->try_transact(origin_);
  if (!txn) return std::unexpected(txn.error());
  TxnState& st = Access::state(*txn);
  const Branch* scope = Access::branch(scope_);
  bool changed = false;
  // A stack item that changes nothing, for example because what it inserted is already deleted, is
  // dropped and the next is tried; false means none had an effect.
  while (!stack.empty() && !changed) {
    StackItem item = std::move(stack.back());
    stack.pop_back();
    std::vector<Item*> to_delete;
    std::vector<Item*> to_redo;
    std::unordered_set<Item*> redo_set;
    for_each_struct(st, item.insertions, [&](Item* s) {
      if (s->is_gc()) return;
      if (s->has_redone) {
        // The inserted item was re-created since, so its present successor is deleted instead; the
        // split leaves out the diff elements before the place s maps to.
        auto [f, diff] = detail::resolve_item(*st.doc, s->id, true);
        if (diff > 0) f = detail::get_item_clean_start(st, {f->id.client, f->id.clock + diff});
        s = f;
      }
      if (!s->is_gc() && !s->deleted && is_parent_of(scope, s)) to_delete.push_back(s);
    });
    for_each_struct(st, item.deletions, [&](Item* s) {
      // never re-create what the same item inserted: it came and went in one capture
      if (!s->is_gc() && is_parent_of(scope, s) && !in_ranges(item.insertions, st.doc->store, s->id) && redo_set.insert(s).second)
        to_redo.push_back(s);
    });
    // Comes after the whole set is collected, as redo looks up parents in it.
    Redoer redoer{st, redo_set, item.insertions, undo_, redo_};
    // redo stands first in the expression so that it runs for each item even when changed is
    // already true.
    for (Item* s : to_redo) changed = redoer.redo(s) != nullptr || changed;
    // children before parents
    for (auto it = to_delete.rbegin(); it != to_delete.rend(); ++it) {
      detail::delete_item(st, *it);
      changed = true;
    }
  }
  for (auto& [type, subs] : st.changed)
    if (subs.list) detail::invalidate_marker(type);
  txn->commit();
  return changed;
}

}  // namespace tarvel::crdt
