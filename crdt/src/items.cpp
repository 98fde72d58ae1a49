// Integration of items into their parent list (YATA as yjs orders it),
// splitting, deletion and marking of changed types.
#include <algorithm>
#include <cassert>

#include "store.hpp"

namespace tarvel::crdt::detail {

Item* get_item(StructStore& store, Id id) {
  return store.of(id.client).find_item(id.clock);
}

std::pair<Item*, std::uint64_t> resolve_item(DocState& doc, Id id, bool follow_redone) {
  Item* item = get_item(doc.store, id);
  std::uint64_t diff = id.clock - item->id.clock;
  while (follow_redone && item->has_redone && !item->is_gc()) {
    Id to = doc.redone_of(item);
    Id next{to.client, to.clock + diff};
    if (doc.store.state(next.client) <= next.clock) break;
    item = get_item(doc.store, next);
    diff = next.clock - item->id.clock;
  }
  return {item, diff};
}

namespace {

Item* split_item(TxnState& txn, Item* left, std::uint64_t diff) {
  Item* r = txn.doc->new_item();
  r->id = {left->id.client, left->id.clock + diff};
  r->left = left;
  r->right = left->right;
  r->has_origin = true;
  r->origin = {left->id.client, left->id.clock + diff - 1};
  r->has_right_origin = left->has_right_origin;
  r->right_origin = left->right_origin;
  r->parent = left->parent;
  r->parent_sub = left->parent_sub;
  r->kind = left->kind;
  r->content = left->content.split(diff);
  r->deleted = left->deleted;
  r->keep = left->keep;
  if (left->has_redone) {
    Id to = txn.doc->redone_of(left);
    txn.doc->set_redone(r, {to.client, to.clock + diff});
  }
  left->right = r;
  if (r->right) r->right->left = r;
  txn.merge_structs.push_back(r);
  if (r->has_parent_sub() && !r->right && r->parent) r->parent->map.set(r->parent_sub, r);
  ++txn.doc->list_edits;
  return r;
}

// The items seen while placing a concurrent insert. Usually a handful, so a
// vector; once a long run of concurrent inserts has to be crossed, also an
// open-addressing table, which a new generation empties at once.
class ItemSet {
 public:
  void insert(Item* x) {
    v_.push_back(x);
    if (!slots_.empty()) put(x);
  }
  bool contains(Item* x) {
    if (v_.size() <= kHashFrom) return std::find(v_.begin(), v_.end(), x) != v_.end();
    if (slots_.empty() || 2 * v_.size() > slots_.size()) rebuild();
    for (std::size_t i = hash(x);; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.gen != gen_) return false;
      if (s.item == x) return true;
    }
  }
  void clear() {
    v_.clear();
    ++gen_;
  }

 private:
  struct Slot {
    Item* item = nullptr;
    std::uint64_t gen = 0;
  };
  static constexpr std::size_t kHashFrom = 32;
  std::size_t hash(Item* x) const {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(x) >> 3) * 0x9e3779b97f4a7c15ull >> 20) & mask_;
  }
  // into the first slot not of this generation along x's probe sequence
  void put(Item* x) {
    if (2 * v_.size() > slots_.size()) {
      rebuild();
      return;
    }
    std::size_t i = hash(x);
    while (slots_[i].gen == gen_) i = (i + 1) & mask_;
    slots_[i] = {x, gen_};
  }
  void rebuild() {
    std::size_t n = 64;
    while (n < 4 * v_.size()) n *= 2;
    slots_.assign(n, Slot{});
    mask_ = n - 1;
    gen_ = 1;
    for (Item* x : v_) {
      std::size_t i = hash(x);
      while (slots_[i].gen == gen_) i = (i + 1) & mask_;
      slots_[i] = {x, gen_};
    }
  }
  std::vector<Item*> v_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::uint64_t gen_ = 1;
};

void add_changed(TxnState& txn, Branch* type, const Item* child) {
  // typing: one list, again and again
  if (type == txn.last_changed && txn.last_subs->list && !child->has_parent_sub()) return;
  const Item* item = type->item;
  if (item == nullptr || (item->id.clock < txn.before(item->id.client) && !item->deleted)) {
    if (type != txn.last_changed) {
      txn.last_subs = txn.changed.try_emplace(type).first;  // good until the next type is added
      txn.last_changed = type;
    }
    ChangedSubs& c = *txn.last_subs;
    if (child->has_parent_sub()) {
      if (c.keys.empty() || c.keys.back() != child->parent_sub) c.keys.push_back(child->parent_sub);
    }
    else c.list = true;
  }
}

}  // namespace

void invalidate_marker(Branch* b) {
  if (TextMarkers* m = b->text_marks()) m->clear();
}

Item* split_struct(TxnState& txn, StructList& structs, std::size_t i, std::uint64_t clock) {
  Item* s = structs[i];
  Item* r = split_item(txn, s, clock - s->id.clock);
  structs.insert_at(i + 1, r);
  return r;
}

Item* get_item_clean_start(TxnState& txn, Id id) {
  auto& v = txn.doc->store.of(id.client);
  std::size_t i = v.find(id.clock);
  Item* s = v[i];
  if (s->id.clock < id.clock && !s->is_gc()) return split_struct(txn, v, i, id.clock);
  return s;
}

Item* get_item_clean_end(TxnState& txn, Id id) {
  auto& v = txn.doc->store.of(id.client);
  std::size_t i = v.find(id.clock);
  Item* s = v[i];
  if (id.clock != s->id.clock + s->length() - 1 && !s->is_gc()) {
    Item* r = split_item(txn, s, id.clock - s->id.clock + 1);
    v.insert_at(i + 1, r);
  }
  return s;
}

void add_to_delete_set(DeleteSet& ds, std::uint64_t client, std::uint64_t clock, std::uint64_t len) {
  auto& v = ds[client];
  if (!v.empty() && v.back().first + v.back().second == clock) {
    v.back().second += len;
    return;
  }
  v.emplace_back(clock, len);
}

void sort_and_merge(DeleteSet& ds) {
  for (auto& [client, dels] : ds) {
    std::sort(dels.begin(), dels.end());
    std::size_t j = 1;
    for (std::size_t i = 1; i < dels.size(); ++i) {
      auto& l = dels[j - 1];
      auto& r = dels[i];
      if (l.first + l.second >= r.first) {
        l.second = std::max(l.second, r.first + r.second - l.first);
      } else {
        dels[j++] = r;
      }
    }
    if (!dels.empty()) dels.resize(j);
  }
}

// Iterative, so that deeply nested types cannot exhaust the stack.
void delete_item(TxnState& txn, Item* item) {
  std::vector<Item*> work;  // the children of deleted types: only those allocate
  for (Item* it = item;; it = work.back(), work.pop_back()) {
    if (!it->deleted) {
      Branch* parent = it->parent;
      if (it->countable() && !it->has_parent_sub()) parent->length -= it->length();
      if (it->is_format() && !it->has_parent_sub()) {
        --parent->formats;
        --txn.doc->live_formats;
      }
      it->deleted = true;
      txn.doc->store.of(it->id.client).forget_deleted_runs();
      add_to_delete_set(txn.ds, txn.spare_ds, txn.doc->store.client_id(it->id.client), it->id.clock, it->length());
      if (txn.keep_markers != parent) invalidate_marker(parent);
      add_changed(txn, parent, it);
      if (Branch* b = it->content.type_or_null()) {
        auto visit = [&](Item* c) {
          if (!c->deleted) work.push_back(c);
          else if (c->id.clock < txn.before(c->id.client)) txn.merge_structs.push_back(c);
        };
        std::size_t first = work.size();
        for (Item* c = b->start; c; c = c->right) visit(c);
        for (auto [k, c] : b->map) visit(c);
        std::reverse(work.begin() + static_cast<std::ptrdiff_t>(first), work.end());
        txn.changed.erase(b);
        txn.last_changed = nullptr;  // the erase moved the entries after b
      }
    }
    if (work.empty()) return;
  }
}

void integrate_item(TxnState& txn, Item* self, std::uint64_t offset) {
  auto& store = txn.doc->store;
  if (offset > 0) {
    self->id.clock += offset;
    self->left = get_item_clean_end(txn, {self->id.client, self->id.clock - 1});
    self->origin = self->left->last_id();
    self->has_origin = true;
    self->content = self->content.split(offset);
  }
  Branch* parent = self->parent;
  if (parent == nullptr) {
    // no parent to live in: keep only the clock range
    self->kind = StructKind::Gc;
    self->content = Content::deleted(self->length());
    self->deleted = true;
    self->left = self->right = nullptr;
    txn.touch(self->id.client);
    store.of(self->id.client).push_back(self);
    ++txn.doc->list_edits;
    txn.doc->last_integrated = nullptr;
    return;
  }
  auto first_of_key = [&]() -> Item* {
    Item* o = parent->map.first(self->parent_sub);
#ifndef NDEBUG
    Item* walked = parent->map.get(self->parent_sub);
    while (walked && walked->left) walked = walked->left;
    assert(o == walked);
#endif
    return o;
  };
  DocState& doc = *txn.doc;
  // A run of concurrent inserts arrives one by one, each right before the
  // one placed last (prepending, or an update's items in clock order): with
  // the same origin and client, and nothing relinked since, this item's scan
  // would cross the very items that one's did and stop right there, so it
  // goes where that one went. Without this, each of n such items would
  // scan the other side's run again: n squared.
  Item* last = doc.last_integrated;
  const bool follows_last = last && self->right == last && doc.list_edits == doc.last_integrated_at &&
                            !self->has_parent_sub() && last->parent == parent && !last->is_gc() &&
                            last->id.client == self->id.client && last->has_origin == self->has_origin &&
                            (!self->has_origin || last->origin == self->origin);
  if (follows_last) {
    self->left = last->left;
  } else if ((!self->left && (!self->right || self->right->left)) ||
             (self->left && self->left->right != self->right)) {
    Item* left = self->left;
    Item* o;
    if (left) o = left->right;
    else if (self->has_parent_sub()) o = first_of_key();
    else o = parent->start;
    ItemSet conflicting;
    ItemSet before_origin;
    auto has = [](ItemSet& v, Item* x) { return v.contains(x); };
    auto same = [](bool ha, Id a, bool hb, Id b) { return ha == hb && (!ha || a == b); };
    while (o && o != self->right) {
      before_origin.insert(o);
      conflicting.insert(o);
      if (same(self->has_origin, self->origin, o->has_origin, o->origin)) {
        if (store.client_id(o->id.client) < store.client_id(self->id.client)) {
          left = o;
          conflicting.clear();
        } else if (same(self->has_right_origin, self->right_origin, o->has_right_origin, o->right_origin)) {
          break;
        }
      } else if (o->has_origin) {
        // mostly o still sits right after its origin: no search by clock
        Item* ol = o->left;
        Item* oo = ol && ol->id.client == o->origin.client && ol->id.clock <= o->origin.clock &&
                           o->origin.clock < ol->id.clock + ol->length()
                       ? ol
                       : get_item(store, o->origin);
        if (has(before_origin, oo)) {
          if (!has(conflicting, oo)) {
            left = o;
            conflicting.clear();
          }
        } else {
          break;
        }
      } else {
        break;
      }
      o = o->right;
    }
    self->left = left;
  }
  if (self->left) {
    self->right = self->left->right;
    self->left->right = self;
  } else {
    Item* r;
    if (self->has_parent_sub()) {
      r = first_of_key();
      parent->map.set_first(self->parent_sub, self);
    } else {
      r = parent->start;
      parent->start = self;
    }
    self->right = r;
  }
  if (self->right) {
    self->right->left = self;
  } else if (self->has_parent_sub()) {
    parent->map.set(self->parent_sub, self);
    if (self->left) delete_item(txn, self->left);
  }
  if (!self->has_parent_sub() && self->countable() && !self->deleted) parent->length += self->length();
  if (!self->has_parent_sub() && self->is_format() && !self->deleted) {
    ++parent->formats;
    ++doc.live_formats;
  }
  txn.touch(self->id.client);
  store.of(self->id.client).push_back(self);
  doc.last_integrated = self;
  doc.last_integrated_at = ++doc.list_edits;
  if (self->content.is(ContentKind::Deleted)) {
    add_to_delete_set(txn.ds, txn.spare_ds, store.client_id(self->id.client), self->id.clock, self->length());
    self->deleted = true;
  }
  if (Branch* b = self->content.type_or_null()) b->item = self;
  if (txn.keep_markers != parent) invalidate_marker(parent);
  add_changed(txn, parent, self);
  if ((parent->item && parent->item->deleted) || (self->has_parent_sub() && self->right)) delete_item(txn, self);
}

Item* insert_local(TxnState& txn, Branch* parent, Item* left, Item* right, KeyId parent_sub, Content content) {
  DocState& doc = *txn.doc;
  Item* it = doc.new_item();
  it->id = {doc.local, doc.store.state(doc.local)};
  it->left = left;
  it->right = right;
  if (left) {
    it->has_origin = true;
    it->origin = left->last_id();
  }
  if (right) {
    it->has_right_origin = true;
    it->right_origin = right->id;
  }
  it->parent = parent;
  it->parent_sub = parent_sub;
  it->content = std::move(content);
  integrate_item(txn, it, 0);
  return it;
}

Item* extend_local(TxnState& txn, Branch* parent, Item* left, Item* right, std::u16string_view text) {
  DocState& doc = *txn.doc;
  if (!left || left->right != right || left->parent != parent || left->kind != StructKind::Item || left->deleted ||
      left->has_parent_sub() || left->has_redone || !left->content.is(ContentKind::String) ||
      left->id.client != doc.local)
    return nullptr;
  if (right ? !left->has_right_origin || !(left->right_origin == right->id) : left->has_right_origin) return nullptr;
  if (parent->item && parent->item->deleted) return nullptr;
  auto& structs = doc.store.of(doc.local);
  if (structs.empty() || structs.back() != left) return nullptr;
  txn.touch(doc.local);
  left->content.append_str(text);
  parent->length += text.size();
  if (txn.keep_markers != parent) invalidate_marker(parent);
  add_changed(txn, parent, left);
  return left;
}

// ---- commit-time clean-up

namespace {

bool merge_with(Item* l, Item* r) {
  if (l->kind != r->kind) return false;
  if (l->is_gc()) return l->content.merge(r->content);
  if (!r->has_origin || !(r->origin == l->last_id()) || l->right != r) return false;
  if (l->has_right_origin != r->has_right_origin || (l->has_right_origin && !(l->right_origin == r->right_origin)))
    return false;
  if (l->id.client != r->id.client || l->id.clock + l->length() != r->id.clock || l->deleted != r->deleted) return false;
  if (l->has_redone || r->has_redone) return false;
  std::uint64_t l_length = l->length();
  if (!l->content.merge(r->content)) return false;
  if (r->keep) l->keep = true;
  l->right = r->right;
  if (l->right) l->right->left = l;
  // r's marker moves to where l starts, unless l has one of its own
  if (TextMarkers* marks = r->marked && l->parent ? l->parent->text_marks() : nullptr)
    if (auto mk = marks->take_item(r); mk && !l->marked) {
      mk->item = l;
      if (l->countable() && !l->deleted) mk->at -= l_length;
      marks->add(std::move(*mk));
    }
  return true;
}

// Items merged away go to doc.merged, to be reused once no transaction refers to them.
std::size_t merge_with_lefts(DocState& doc, StructList& structs, std::size_t pos) {
  Item* right = structs[pos];
  Item* left = structs[pos - 1];
  std::size_t i = pos;
  for (; i > 0; right = left, left = i >= 2 ? structs[i - 2] : nullptr, --i) {
    if (left->deleted == right->deleted && left->kind == right->kind && merge_with(left, right)) {
      if (!right->is_gc() && right->has_parent_sub() && right->parent) {
        if (right->parent->map.get(right->parent_sub) == right) right->parent->map.set(right->parent_sub, left);
      }
      doc.merged.push_back(right);
      continue;
    }
    break;
  }
  std::size_t merged = pos - i;
  if (merged) {
    structs.erase(pos + 1 - merged, pos + 1);
    ++doc.list_edits;
  }
  return merged;
}

// Drops the content of a deleted item; the children of a deleted type keep
// only their clock ranges. Iterative for deep nesting.
void gc_item(DocState& doc, Item* root, bool root_parent_gcd) {
  ++doc.list_edits;
  std::vector<std::pair<Item*, bool>> work;  // the children of types: only those allocate
  for (std::pair<Item*, bool> at{root, root_parent_gcd};; at = work.back(), work.pop_back()) {
    auto [item, parent_gcd] = at;
    if (item->is_gc()) {
      if (work.empty()) return;
      continue;
    }
    if (Branch* b = item->content.type_or_null()) {
      for (Item* c = b->start; c; c = c->right) work.emplace_back(c, true);
      for (auto [k, c0] : b->map)
        for (Item* c = c0; c; c = c->left) work.emplace_back(c, true);
      b->start = nullptr;
      b->map.clear();
      b->length = 0;
      doc.live_formats -= b->formats;
      b->formats = 0;
      invalidate_marker(b);
    }
    if (parent_gcd) {
      item->kind = StructKind::Gc;
      item->parent = nullptr;
      item->deleted = true;
      doc.store.of(item->id.client).forget_deleted_runs();
    }
    item->content = Content::deleted(item->length());
    if (work.empty()) return;
  }
}

// False only when the struct, linked in its list, can merge with neither
// neighbour: what a merge needs of them (the list link, the next clock, one
// kind and deletion) fails on both sides. The split halves of a deletion
// differ in deletion, and need no search for their place then.
bool may_merge_around(const Item* s) {
  if (s->is_gc()) return true;  // collected runs merge without links
  if ((s->left && s->left->right != s) || (s->right && s->right->left != s)) return true;  // merged away
  const auto joins = [](const Item* l, const Item* r) {
    return l && r && l->kind == r->kind && l->deleted == r->deleted && l->id.client == r->id.client &&
           l->id.clock + l->length() == r->id.clock;
  };
  return joins(s->left, s) || joins(s, s->right);
}

}  // namespace

void commit(TxnState& txn) {
  DocState& doc = *txn.doc;
  auto& store = doc.store;
  sort_and_merge(txn.ds);
  // The struct holding each deleted range's last clock, as the collection
  // pass found it (per client, in the delete set's order): merging from the
  // right reuses it where nothing moved. All is collected before any merge.
  std::vector<std::size_t>& range_ends = txn.range_ends;  // every client's ranges in turn
  range_ends.clear();
  if (doc.gc) {
    for (auto& [client, dels] : txn.ds) {
      auto& structs = store.of(*store.clients.find(client));  // deleted here: known
      for (auto [clock, len] : dels) {
        std::size_t si = structs.find(clock);
        for (; si < structs.size(); ++si) {
          Item* s = structs[si];
          if (s->id.clock >= clock + len) break;
          if (s->deleted && !s->keep && !s->is_gc()) gc_item(doc, s, false);
        }
        range_ends.push_back(si - 1);
      }
    }
  }
  std::size_t ends = 0;  // where the client's ranges start in range_ends
  for (auto& [client, dels] : txn.ds) {
    auto& structs = store.of(*store.clients.find(client));
    const bool collected = doc.gc;
    for (std::size_t k = dels.size(); k > 0;) {
      auto d = dels.begin() + static_cast<std::ptrdiff_t>(--k);
      std::uint64_t last_clock = d->first + d->second - 1;
      std::size_t end = collected ? range_ends[ends + k] : structs.size();
      if (end >= structs.size() || structs.clock(end) > last_clock ||
          structs.clock(end) + structs[end]->length() <= last_clock)
        end = structs.find(last_clock);
      std::size_t right = std::min(structs.size() - 1, 1 + end);
      for (std::size_t si = right; si > 0 && structs[si]->id.clock >= d->first;) {
        std::size_t step = 1 + merge_with_lefts(doc, structs, si);
        if (step > si) break;
        si -= step;
      }
    }
    ends += dels.size();
  }
  // The new structs of each client this transaction added to: a forward
  // pass over the list picks the few that may merge with their left, which
  // are then tried from the right, as merging moves only what lies after.
  std::vector<std::size_t>& may_merge = txn.may_merge;
  for (auto [client, before] : txn.before_state) {
    auto& structs = store.of(client);
    if (structs.empty() || store.state(client) == before) continue;
    std::size_t first = std::max<std::size_t>(before == 0 ? 0 : structs.find(before), 1);
    may_merge.clear();
    const Item* prev = nullptr;
    std::size_t i = first - 1;
    structs.each_from(first - 1, [&](const Item* it) {
      if (prev && prev->kind == it->kind && prev->deleted == it->deleted &&
          (prev->is_gc() || (prev->right == it && it->has_origin && it->origin == prev->last_id())))
        may_merge.push_back(i);
      prev = it;
      ++i;
      return true;
    });
    for (std::size_t k = may_merge.size(); k > 0;) {
      std::size_t pos = may_merge[--k];
      std::size_t m = merge_with_lefts(doc, structs, pos);
      // those merged at once were candidates too
      while (k > 0 && may_merge[k - 1] + m >= pos) --k;
    }
  }
  for (auto it = txn.merge_structs.rbegin(); it != txn.merge_structs.rend(); ++it) {
    if (!may_merge_around(*it)) continue;
    Id id = (*it)->id;
    auto& structs = store.of(id.client);
    std::size_t pos = structs.find(id.clock);
    if (pos + 1 < structs.size() && merge_with_lefts(doc, structs, pos + 1) > 1) continue;
    if (pos > 0) merge_with_lefts(doc, structs, pos);
  }
}

}  // namespace tarvel::crdt::detail
