/*
 * Runs the document's life cycle: it opens transactions, commits them, notifies deep observers,
 * and moves updates and state vectors to and from bytes. One document state is shared by every
 * call here; its `txn` pointer names the open transaction and is what keeps a second one from
 * starting. An incoming update is decoded in full, applied within a transaction, then committed.
 * Commit has a fixed order: observers, after-transaction hooks, planning and running the format
 * clean-up, collection and merging, and last the clean-up's own commit.
 */
#include "tarvel/crdt/doc.hpp"

#include <algorithm>
#include <optional>

#include "format_cleanup.hpp"
#include "access.hpp"
#include "store.hpp"

namespace tarvel::crdt {

namespace detail {

// The first caller to name a kind settles it: an Unknown root takes the kind asked for, while a
// root that already has one keeps it, even when the request differs.
Branch* DocState::root(std::string_view name, TypeKind kind) {
  auto it = roots.find(name);
  if (it != roots.end()) {
    if (it->second->kind == TypeKind::Unknown) it->second->kind = kind;
    return it->second;
  }
  Branch* b = new_branch(kind);
  b->set_root_name(std::string(name));
  roots.emplace(std::string(name), b);
  return b;
}

namespace {

// Climbs from `to` up to `from`, or to the root if `from` is not met, so the segments come out
// innermost first and are reversed at the end. A map child gives its key, a list child its index.
std::vector<PathSegment> path_to(const KeyTable& keys, const Branch* from, const Branch* to) {
  std::vector<PathSegment> path;
  std::size_t depth = 0;
  for (const Branch* t = to; t->item && t != from; t = t->item->parent) ++depth;
  path.reserve(depth);  // a batch's events are a few levels deep each: one allocation, not one per level
  while (to->item && to != from) {
    const Item* item = to->item;
    if (item->has_parent_sub()) {
      path.emplace_back(keys.name(item->parent_sub));
    } else {
      std::uint32_t i = 0;
      // The index is the summed length of the live, countable left siblings, as a reader of the
      // list would count. After the string "abc" and a deleted item, the next child has index 3.
      // The cost grows with the number of siblings before it.
      for (const Item* c = item->parent->start; c && c != item; c = c->right)
        if (!c->deleted && c->countable()) i += static_cast<std::uint32_t>(c->length());
      path.emplace_back(i);
    }
    to = item->parent;
  }
  std::reverse(path.begin(), path.end());
  return path;
}

// A root has no item and so cannot be deleted. Looking at one level is enough because delete_item
// also deletes the children of a deleted type.
bool branch_deleted(const Branch* b) { return b->item && b->item->deleted; }

void run_observers(TxnState& st, const Transaction& txn) {
  std::unordered_map<Branch*, std::vector<Branch*>> by_observer;
  std::vector<Branch*> order;
  for (auto& [type, subs] : st.changed) {
    if (branch_deleted(type)) continue;
    // A change is filed under the changed type itself and each ancestor with a deep observer, so
    // one target may appear in several batches.
    for (Branch* t = type;;) {
      if (t->observed_deep()) {
        auto [it, fresh] = by_observer.try_emplace(t);
        // The hash map has no fixed order, so `order` records the observed types as they are first
        // met.
        if (fresh) order.push_back(t);
        it->second.push_back(type);
      }
      if (!t->item || !t->item->parent) break;
      t = t->item->parent;
    }
  }
  for (Branch* observed : order) {
    if (branch_deleted(observed)) continue;
    const std::vector<Branch*>& targets = by_observer[observed];
    std::vector<Event> events;
    events.reserve(targets.size());
    for (Branch* target : targets) {
      const auto& subs = *st.changed.find(target);
      std::vector<std::string> keys;
      keys.reserve(subs.keys.size());
      for (KeyId k : subs.keys) keys.push_back(st.doc->keys.name(k));
      // add_changed drops a key only when it repeats the one just before, so writes to a, b, a
      // leave three entries; sorting and unique reduce them to a, b.
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
      Event e{TypeRef(target), target->kind, path_to(st.doc->keys, observed, target), std::move(keys), subs.list};
      events.push_back(std::move(e));
    }
    // A batch of like writes gives events of one depth, already in order: no sort moves them.
    const auto shallower = [](const Event& a, const Event& b) { return a.path.size() < b.path.size(); };
    if (!std::is_sorted(events.begin(), events.end(), shallower)) std::stable_sort(events.begin(), events.end(), shallower);
    // The loop runs over a copy, so an observer removed by an earlier callback of this round is
    // still called once more.
    auto observers = observed->deep();  // callbacks may unsubscribe
    for (auto& [id, fn] : observers) fn(txn, events);
  }
}

}  // namespace
}  // namespace detail

ReadTxn::ReadTxn(const Doc& doc) : doc_(&doc) {}

// Does not check for an open transaction: try_transact does that, and commit relies on opening the
// clean-up while the outer one is still registered.
Transaction::Transaction(Doc& doc, std::string origin) : ReadTxn(doc) {
  detail::DocState& doc_state = detail::Access::state(doc);
  state_ = doc_state.spare_txn ? std::move(doc_state.spare_txn) : std::make_unique<detail::TxnState>();
  auto& st = *state_;
  st.doc = &doc_state;
  st.origin = std::move(origin);
  st.doc->txn = &st;
}

// The state stays at its heap address, so the document's `txn` pointer remains valid. The source
// is left with a null state, which commit and the destructor both check for.
Transaction::Transaction(Transaction&& other) noexcept : ReadTxn(other), state_(std::move(other.state_)) {}

// Commits if that has not happened yet, then clears the state and parks it for the next
// transaction to reuse.
Transaction::~Transaction() {
  commit();
  if (!state_) return;  // moved from
  detail::DocState* doc_state = state_->doc;
  state_->reset();
  doc_state->spare_txn = std::move(state_);
}

const std::string& Transaction::origin() const { return state_->origin; }

void Transaction::commit() {
  if (!state_ || state_->committed) return;
  auto& st = *state_;
  // Set before any callback runs, so a nested or later commit returns at once and apply_update on
  // this transaction is refused.
  st.committed = true;
  // plan_format_cleanup stops at the first range past the client's state, which needs ascending
  // ranges. For example (5,2) and (0,5) become the single range (0,7).
  detail::sort_and_merge(st.ds);
  detail::run_observers(st, *this);
  for (std::size_t i = 0; i < st.doc->after_txn.size(); ++i) st.doc->after_txn[i].second(*this);
  // yjs tidies formatting after a remote change in a transaction of its own,
  // opened before this one's garbage collection and committed after it
  std::optional<Transaction> cleanup;
  // Planned before detail::commit, since collection drops the content of deleted items and the
  // plan has to see which of them were formats.
  if (auto plan = detail::plan_format_cleanup(st)) {
    cleanup.emplace(Transaction(const_cast<Doc&>(doc()), std::string()));
    detail::run_format_cleanup(std::move(*plan), cleanup->state());
  }
  detail::commit(st);
  // With a clean-up open, the document still counts as busy until that transaction commits in turn
  // and clears the pointer.
  st.doc->txn = cleanup ? &cleanup->state() : nullptr;
  // Merged-away items may still be referred to by the clean-up, so recycling is left to the
  // innermost commit, the one that has no clean-up of its own.
  if (cleanup) cleanup->commit();
  else st.doc->recycle_merged();
}

std::expected<void, UpdateError> Transaction::apply_update(std::span<const std::uint8_t> update) {
  if (state_->committed)
    return std::unexpected(UpdateError{UpdateError::Code::TransactionOpen, "transaction already committed"});
  detail::DocState& doc_state = *state_->doc;
  auto decoded = doc_state.take_update();
  auto ok = detail::decode_update(update, *decoded, doc_state.items, doc_state.branches, doc_state.store.clients);
  // Applied only once the whole update has decoded, so a malformed one integrates nothing. The
  // decode buffer is given back either way.
  if (ok) detail::apply_decoded(*state_, *decoded);
  doc_state.give_back(std::move(decoded));
  return ok;
}

Bytes Transaction::encode_update() const {
  auto& st = *state_;
  // Works on a copy, as this may be called before commit, when the ranges are still unsorted and
  // the transaction goes on adding to them.
  detail::DeleteSet ds = st.ds;
  detail::sort_and_merge(ds);
  detail::Encoder e;
  std::unordered_map<std::uint64_t, std::uint64_t> since;
  // before_state is keyed by the store's compact client index, while write_update expects real
  // client ids. The clocks from before the transaction limit the output to what it added.
  for (auto [client, clock] : st.before_state) since.emplace(st.doc->store.client_id(client), clock);
  detail::write_update(e, *st.doc, since, ds, true);
  return e.take();
}

Doc::Doc(std::uint64_t client_id) : Doc(client_id, Options{}) {}

Doc::Doc(std::uint64_t client_id, Options options) : state_(std::make_unique<detail::DocState>()) {
  state_->client_id = client_id;
  // Item ids hold this compact index rather than the client id, and insert_local stamps each new
  // item with it.
  state_->local = state_->store.clients.ix(client_id);
  state_->gc = options.gc;
}

Doc::~Doc() = default;

std::uint64_t Doc::client_id() const { return state_->client_id; }

std::expected<Transaction, TransactError> Doc::try_transact(std::string origin) {
  // The pointer is cleared by commit, not by the destructor, so a committed Transaction that is
  // still alive does not block a new one.
  if (state_->txn) return std::unexpected(TransactError::AlreadyOpen);
  return Transaction(*this, std::move(origin));
}

bool Doc::transaction_open() const { return state_->txn != nullptr; }

MapRef Doc::get_or_insert_map(std::string_view name) { return MapRef(state_->root(name, TypeKind::Map)); }
XmlFragmentRef Doc::get_or_insert_xml_fragment(std::string_view name) {
  return XmlFragmentRef(state_->root(name, TypeKind::XmlFragment));
}
XmlTextRef Doc::get_or_insert_xml_text(std::string_view name) {
  return XmlTextRef(state_->root(name, TypeKind::XmlText));
}
bool Doc::has_root(std::string_view name) const { return state_->roots.contains(name); }

std::vector<std::string> Doc::root_names() const {
  std::vector<std::string> out;
  for (auto& [k, v] : state_->roots) out.push_back(k);
  return out;
}

std::size_t Doc::key_count() const { return state_->keys.size(); }
// The table's ids are one higher than the public index: index 0 reads id 1. `i` must be below
// key_count().
std::string_view Doc::key_name(std::size_t i) const { return state_->keys.name(static_cast<detail::KeyId>(i + 1)); }

StateVector Doc::state_vector() const {
  StateVector sv;
  const detail::StructStore& store = state_->store;
  // A client's state is the next free clock, not the last one used: clocks 0 to 4 give 5.
  store.each([&](detail::ClientIx c, const detail::StructList&) { sv[store.client_id(c)] = store.state(c); });
  return sv;
}

Bytes Doc::encode_diff(const StateVector& since) const {
  std::unordered_map<std::uint64_t, std::uint64_t> s(since.begin(), since.end());
  return detail::encode_document(*state_, s);
}

std::expected<void, UpdateError> Doc::apply_update(std::span<const std::uint8_t> update, std::string origin) {
  detail::DocState& st = *state_;
  auto decoded = st.take_update();
  // Decoding comes before the transaction opens, so a bad update triggers no commit and no
  // observers.
  if (auto ok = detail::decode_update(update, *decoded, st.items, st.branches, st.store.clients); !ok) {
    st.give_back(std::move(decoded));
    return ok;
  }
  auto txn = try_transact(std::move(origin));
  if (!txn) {
    // The decoded items were allocated from the document's own arenas, so they have to be dropped
    // one by one when they will not be integrated.
    for (auto& c : decoded->clients)
      for (auto& s : c.structs) st.drop_struct(s.item);
    st.give_back(std::move(decoded));
    return std::unexpected(UpdateError{UpdateError::Code::TransactionOpen, "a transaction is open"});
  }
  detail::apply_decoded(txn->state(), *decoded);
  st.give_back(std::move(decoded));
  txn->commit();
  return {};
}

bool Doc::has_pending() const { return state_->pending.has_value() || !state_->pending_ds.empty(); }

ObserverId Doc::observe_deep(const TypeRef& type, DeepObserver observer) {
  // The counter is shared by the whole document, so ids do not repeat across types.
  ObserverId id = state_->next_observer++;
  detail::Access::branch(type)->deep().emplace_back(id, std::move(observer));
  return id;
}

void Doc::unobserve_deep(const TypeRef& type, ObserverId id) {
  // Only this type's list is searched; an id issued for another type, or already removed, changes
  // nothing.
  std::erase_if(detail::Access::branch(type)->deep(), [id](const auto& p) { return p.first == id; });
}

Bytes encode_state_vector(const StateVector& sv) {
  detail::Encoder e;
  e.var_uint(sv.size());
  // Entries are written last to first: 1 at clock 5 followed by 9 at clock 2 gives 2, 9, 2, 1, 5,
  // where the leading 2 is the count.
  for (auto it = sv.rbegin(); it != sv.rend(); ++it) {
    e.var_uint(it->first);
    e.var_uint(it->second);
  }
  return e.take();
}

std::expected<StateVector, UpdateError> decode_state_vector(std::span<const std::uint8_t> bytes) {
  detail::Decoder d(bytes.data(), bytes.size());
  StateVector sv;
  std::uint64_t n = d.var_uint();
  // Every entry takes at least two bytes, so a count above the bytes left cannot be honest and is
  // refused before the loop.
  if (!d.failed && n > d.remaining()) return std::unexpected(UpdateError{UpdateError::Code::Malformed, "count too large"});
  for (std::uint64_t i = 0; i < n && !d.failed; ++i) {
    std::uint64_t client = d.var_uint();
    std::uint64_t clock = d.var_uint();
    // A pair cut short is not stored, and a client listed twice keeps its later clock.
    if (!d.failed) sv[client] = clock;
  }
  if (d.failed) return std::unexpected(UpdateError{UpdateError::Code::Truncated, "state vector ends early"});
  if (!d.done()) return std::unexpected(UpdateError{UpdateError::Code::TrailingBytes, "bytes after the state vector"});
  return sv;
}

// Runs the same decoder as apply_update on throwaway arenas and a throwaway client table, so no
// document is touched. Success means the bytes decode, not that the update can be integrated right
// away.
std::expected<void, UpdateError> validate_update(std::span<const std::uint8_t> update) {
  detail::Arena<detail::Item> items;
  detail::Arena<detail::Branch> branches;
  detail::ClientTable clients;
  detail::DecodedUpdate decoded;
  return detail::decode_update(update, decoded, items, branches, clients);
}

}  // namespace tarvel::crdt
