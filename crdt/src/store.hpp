#pragma once
// The item store: per-client vectors of structs sorted by clock, items linked
// into their parent's list, and the state of a document and a transaction.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "content.hpp"
#include "key_table.hpp"
#include "lib0.hpp"
#include "text_markers.hpp"
#include "tarvel/crdt/doc.hpp"

namespace tarvel::crdt::detail {

// A client as its place in the document's client table: ids on the wire are
// 64-bit, a document names each client once, and an item names three.
enum class ClientIx : std::uint32_t {};

// A clock kept in two 4-byte halves, so that an id packs in 12 bytes; reads
// and writes as the 64-bit number it is.
class Clock {
 public:
  constexpr Clock(std::uint64_t v = 0) noexcept : half_(std::bit_cast<Halves>(v)) {}  // NOLINT: a clock is a number
  constexpr operator std::uint64_t() const noexcept { return std::bit_cast<std::uint64_t>(half_); }  // NOLINT
  constexpr Clock& operator+=(std::uint64_t n) noexcept { return *this = Clock(std::uint64_t{*this} + n); }
  constexpr Clock& operator-=(std::uint64_t n) noexcept { return *this = Clock(std::uint64_t{*this} - n); }

 private:
  struct Halves {
    std::uint32_t h[2];
  };
  Halves half_;  // one 8-byte load or store, at 4-byte alignment
};

struct Id {
  ClientIx client{};
  Clock clock;
  bool operator==(const Id& o) const {
    return client == o.client && std::uint64_t{clock} == std::uint64_t{o.clock};
  }
};
static_assert(sizeof(Id) == 12);

// The wire's client ids in the order a document (or an update being read)
// first met them.
class ClientTable {
 public:
  // The client's index, added when new.
  ClientIx ix(std::uint64_t client) {
    if (!ids_.empty() && ids_[last_] == client) return ClientIx{last_};
    auto [it, fresh] = index_.try_emplace(client, static_cast<std::uint32_t>(ids_.size()));
    if (fresh) ids_.push_back(client);
    last_ = it->second;
    return ClientIx{last_};
  }
  std::optional<ClientIx> find(std::uint64_t client) const {
    auto it = index_.find(client);
    if (it == index_.end()) return std::nullopt;
    return ClientIx{it->second};
  }
  std::uint64_t id(ClientIx c) const { return ids_[static_cast<std::uint32_t>(c)]; }
  std::size_t size() const { return ids_.size(); }
  // Forgets the clients added after the first n (an update that failed to decode).
  void truncate(std::size_t n) {
    for (std::size_t i = n; i < ids_.size(); ++i) index_.erase(ids_[i]);
    if (n < ids_.size()) ids_.resize(n);
    last_ = 0;
  }

 private:
  std::vector<std::uint64_t> ids_;
  std::unordered_map<std::uint64_t, std::uint32_t> index_;
  std::uint32_t last_ = 0;
};

// A map of the few entries a transaction or an update mostly has: a vector
// in insertion order, searched in place, with a hash index once it grows.
// Clearing keeps the vector's room, so a stream of small transactions does
// not allocate. References to entries last until the next insertion or erase.
template <class K, class V>
class FlatMap {
 public:
  using value_type = std::pair<K, V>;
  V* find(const K& k) {
    std::size_t i = index_of(k);
    return i == kNone ? nullptr : &entries_[i].second;
  }
  const V* find(const K& k) const { return const_cast<FlatMap*>(this)->find(k); }
  // The entry of k, added with `v` when new; whether it was new.
  std::pair<V*, bool> try_emplace(const K& k, V v = V{}) {
    if (V* at = find(k)) return {at, false};
    entries_.emplace_back(k, std::move(v));
    if (index_) index_->emplace(k, entries_.size() - 1);
    else if (entries_.size() == kIndexFrom) reindex();
    return {&entries_.back().second, true};
  }
  void erase(const K& k) {
    std::size_t i = index_of(k);
    if (i == kNone) return;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
    if (index_) reindex();
  }
  // Empty again; a vector grown past `keep` entries gives its room back.
  void clear(std::size_t keep = 64) {
    index_.reset();
    if (entries_.capacity() > keep) entries_ = {};
    else entries_.clear();
  }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  auto begin() { return entries_.begin(); }
  auto end() { return entries_.end(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  static constexpr std::size_t kIndexFrom = 16;
  static constexpr std::size_t kNone = ~std::size_t{0};
  std::size_t index_of(const K& k) const {
    if (!index_) {
      for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].first == k) return i;
      return kNone;
    }
    auto it = index_->find(k);
    return it == index_->end() ? kNone : it->second;
  }
  void reindex() {
    if (entries_.size() < kIndexFrom) {
      index_.reset();
      return;
    }
    if (!index_) index_ = std::make_unique<std::unordered_map<K, std::size_t>>();
    index_->clear();
    for (std::size_t i = 0; i < entries_.size(); ++i) index_->emplace(entries_[i].first, i);
  }
  std::vector<value_type> entries_;
  std::unique_ptr<std::unordered_map<K, std::size_t>> index_;  // only for many entries
};

struct Branch;
struct Item;

enum class StructKind : std::uint8_t { Item, Gc, Skip };

// 80 bytes without padding: what a list walk reads comes first. The length
// is the content's (a GC or skip holds deleted content of its length). What
// an undo manager re-created an item as (`redone`) is kept aside in the
// document.
struct Item {
  Item* left = nullptr;
  Item* right = nullptr;
  Content content;
  StructKind kind = StructKind::Item;
  bool deleted : 1 = false;
  bool keep : 1 = false;
  bool has_redone : 1 = false;
  bool has_origin : 1 = false;
  bool has_right_origin : 1 = false;
  bool marked : 1 = false;  // a text marker is on it
  Branch* parent = nullptr;
  Id id;
  Id origin;
  Id right_origin;
  KeyId parent_sub = 0;  // the map key, 0 in a list

  std::uint64_t length() const { return content.length(); }
  bool is_gc() const { return kind == StructKind::Gc; }
  bool has_parent_sub() const { return parent_sub != 0; }
  bool countable() const { return content.countable(); }
  bool is_format() const { return content.is(ContentKind::Format); }
  Id last_id() const { return {id.client, id.clock + length() - 1}; }
};

static_assert(sizeof(Item) == 80);

// Keys of a map-like type -> the newest item of that key, and the first of the key's chain
// (where a concurrent write starts looking: walking there from the newest is what long-lived
// keys would pay). Most types hold a handful of keys: a flat vector, with a hash index once it
// grows. While every key's chain is its newest item alone (a board as it loads) the firsts are
// the newest ones and take no room; the first chain that grows has them kept aside.
class KeyMap {
  struct Slot {
    KeyId key;
    Item* newest;
  };
  // What only some maps need: the index of a large one, the firsts of one whose chains grew.
  struct Aside {
    std::vector<Item*> firsts;  // by slot, once kept (a map with keys only has them kept)
    std::unique_ptr<std::unordered_map<KeyId, std::size_t>> index;  // only for many keys
  };

 public:
  using Entry = std::pair<KeyId, Item*>;
  Item* get(KeyId k) const {
    std::size_t i = find(k);
    return i == kNone ? nullptr : slots_[i].newest;
  }
  Item* first(KeyId k) const {
    std::size_t i = find(k);
    if (i == kNone) return nullptr;
    return keeps_firsts() ? aside_->firsts[i] : slots_[i].newest;
  }
  // A new key's chain starts with its newest item.
  void set(KeyId k, Item* v) {
    if (std::size_t i = find(k); i != kNone) {
      if (!keeps_firsts() && slots_[i].newest != v) keep_firsts();  // the chain grows past its first
      slots_[i].newest = v;
      return;
    }
    // Most maps of a board hold one or two keys (an entity, a component's fields): room for two.
    if (slots_.empty()) slots_.reserve(2);
    slots_.push_back({k, v});
    if (keeps_firsts()) aside_->firsts.push_back(v);
    if (slots_.size() == kIndexFrom) {
      Aside& a = own_aside();
      a.index = std::make_unique<std::unordered_map<KeyId, std::size_t>>();
      for (std::size_t i = 0; i < slots_.size(); ++i) a.index->emplace(slots_[i].key, i);
    } else if (indexed()) {
      aside_->index->emplace(k, slots_.size() - 1);
    }
  }
  void set_first(KeyId k, Item* v) {
    std::size_t i = find(k);
    if (i == kNone) return;
    if (!keeps_firsts()) {
      if (slots_[i].newest == v) return;
      keep_firsts();
    }
    aside_->firsts[i] = v;
  }
  void clear() {
    aside_.reset();
    slots_.clear();
  }
  // Iterates (key, newest item) entries.
  class const_iterator {
   public:
    explicit const_iterator(const Slot* at) : at_(at) {}
    Entry operator*() const { return {at_->key, at_->newest}; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const const_iterator&) const = default;

   private:
    const Slot* at_;
  };
  std::size_t size() const { return slots_.size(); }  // removed entries included
  const_iterator begin() const { return const_iterator(slots_.data()); }
  const_iterator end() const { return const_iterator(slots_.data() + slots_.size()); }

 private:
  static constexpr std::size_t kIndexFrom = 16;
  static constexpr std::size_t kNone = ~std::size_t{0};
  bool indexed() const { return aside_ && aside_->index; }
  bool keeps_firsts() const { return aside_ && !aside_->firsts.empty(); }
  Aside& own_aside() {
    if (!aside_) aside_ = std::make_unique<Aside>();
    return *aside_;
  }
  // Until now every first was its newest.
  void keep_firsts() {
    Aside& a = own_aside();
    a.firsts.reserve(slots_.size());
    for (const Slot& s : slots_) a.firsts.push_back(s.newest);
  }
  std::size_t find(KeyId k) const {
    if (!indexed()) {
      for (std::size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].key == k) return i;
      return kNone;
    }
    auto it = aside_->index->find(k);
    return it == aside_->index->end() ? kNone : it->second;
  }
  std::vector<Slot> slots_;
  std::unique_ptr<Aside> aside_;
};

using DeepObservers = std::vector<std::pair<ObserverId, DeepObserver>>;

// What few types have, kept aside: a board holds a million maps, and none of them has a name,
// an observer or text markers of its own.
struct BranchRare {
  std::string tag;        // element tag / hook name
  std::string root_name;  // for roots
  DeepObservers deep;
  // Only lists edited by index have them; maps never do.
  std::unique_ptr<TextMarkers> marks;
};

struct Branch {
  TypeKind kind = TypeKind::Unknown;
  std::uint32_t formats = 0;  // live format items in the list: none, no formatting to clean up
  Item* item = nullptr;   // the item holding this type; null for roots
  const ClientTable* clients = nullptr;  // the document's, which names the client of `item`
  Item* start = nullptr;
  KeyMap map;
  std::uint64_t length = 0;  // countable, live length of the list
  std::unique_ptr<BranchRare> rare;
  TextMarkers* text_marks() const { return rare ? rare->marks.get() : nullptr; }
  TextMarkers& marks() {
    BranchRare& r = own_rare();
    if (!r.marks) r.marks = std::make_unique<TextMarkers>();
    return *r.marks;
  }
  const TextMarkers& marks() const { return *rare->marks; }  // only where some are known

  const std::string& tag() const { return rare ? rare->tag : no_name(); }
  const std::string& root_name() const { return rare ? rare->root_name : no_name(); }
  // An empty name is what a type without the rare part has: nothing is allocated for it.
  void set_tag(std::string t) {
    if (!t.empty() || rare) own_rare().tag = std::move(t);
  }
  void set_root_name(std::string n) {
    if (!n.empty() || rare) own_rare().root_name = std::move(n);
  }
  bool observed_deep() const { return rare && !rare->deep.empty(); }
  DeepObservers& deep() { return own_rare().deep; }

 private:
  BranchRare& own_rare() {
    if (!rare) rare = std::make_unique<BranchRare>();
    return *rare;
  }
  static const std::string& no_name() {
    static const std::string empty;
    return empty;
  }
};

static_assert(sizeof(Branch) <= 80);

// client -> sorted, merged [clock, clock + len) ranges
using DeleteSet = std::map<std::uint64_t, std::vector<std::pair<std::uint64_t, std::uint64_t>>>;
// An emptied entry of a delete set, kept for its next client: the small
// transactions and updates that come one by one then note their deletions
// without allocating.
using DeleteSetEntry = DeleteSet::node_type;
// Empties ds; a single client's entry of modest room stays in `spare`.
inline void clear_keeping(DeleteSet& ds, DeleteSetEntry& spare) {
  if (!spare && ds.size() == 1 && ds.begin()->second.capacity() <= 64) {
    spare = ds.extract(ds.begin());
    spare.mapped().clear();
  }
  ds.clear();
}

// Stable-address storage in chunks that grow from a few slots to 1024, so
// that small updates stay small and big ones allocate rarely. Slots are
// constructed when handed out: a fresh chunk is not written (nor its pages
// touched) ahead of use.
template <class T>
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  Arena(Arena&& o) noexcept : chunks_(std::move(o.chunks_)), free_(std::move(o.free_)) {
    o.chunks_.clear();
    o.free_.clear();
  }
  Arena& operator=(Arena&& o) noexcept {
    if (this != &o) {
      free_all();
      chunks_ = std::move(o.chunks_);
      free_ = std::move(o.free_);
      o.chunks_.clear();
      o.free_.clear();
    }
    return *this;
  }
  ~Arena() { free_all(); }

  T* alloc() {
    if (!free_.empty()) {
      T* t = free_.back();
      free_.pop_back();
      return t;
    }
    if (chunks_.empty() || chunks_.back().used == chunks_.back().size) {
      std::size_t size = chunks_.empty() ? 4 : std::min<std::size_t>(chunks_.back().size * 2, 1024);
      chunks_.push_back({std::allocator<T>().allocate(size), 0, size});
    }
    Chunk& c = chunks_.back();
    T* t = std::construct_at(c.data + c.used);
    ++c.used;
    return t;
  }
  // Hands a slot back for reuse, as a fresh T (every slot holds a live one).
  void recycle(T* t) {
    std::destroy_at(t);
    std::construct_at(t);
    free_.push_back(t);
  }
  bool empty() const { return chunks_.empty(); }
  std::size_t in_use() const {
    std::size_t n = 0;
    for (const Chunk& c : chunks_) n += c.used;
    return n - free_.size();
  }
 private:
  struct Chunk {
    T* data;
    std::size_t used;
    std::size_t size;
  };
  void free_all() {
    free_.clear();
    for (Chunk& c : chunks_) {
      std::destroy_n(c.data, c.used);
      std::allocator<T>().deallocate(c.data, c.size);
    }
    chunks_.clear();
  }
  std::vector<Chunk> chunks_;
  std::vector<T*> free_;
};

enum class ParentRef : std::uint8_t { None, Root, Id };

// The bytes of a root's name in an update.
struct RootName {
  std::uint32_t at;
  std::uint32_t size;
};

// A struct read from an update, not yet in the store: 24 bytes, as a board's base update holds
// millions of them at once.
struct DecodedStruct {
  Item* item;  // owned by the update's item arena, later by the document
  union {
    Id parent_id{};
    // A root parent by name until the update is applied, which finds or creates the root (as
    // yjs does on reading) and makes it the item's parent.
    RootName root_name;
  };
  ParentRef parent = ParentRef::None;
};
static_assert(sizeof(DecodedStruct) == 24);

struct ClientStructs {
  std::uint64_t client;  // as on the wire
  ClientIx ix;
  std::vector<DecodedStruct> structs;
};

// Its items and the branches of the types it creates take their slots in
// the arenas it was decoded into (the document's): nothing moves on apply.
struct DecodedUpdate {
  std::vector<ClientStructs> clients;  // as listed
  DeleteSet ds;
  DeleteSetEntry spare_ds;
  UpdateKeys keys;  // the items' map keys, until the document's replace them
  std::span<const std::uint8_t> bytes;  // what it was decoded from, until it is applied

  // An empty struct list, with the room an earlier update left.
  std::vector<DecodedStruct> take_list() {
    if (spare_lists_.empty()) return {};
    std::vector<DecodedStruct> v = std::move(spare_lists_.back());
    spare_lists_.pop_back();
    return v;
  }
  // Empty again for the next update; small lists keep their room (a stream
  // of small updates then decodes without allocating), large ones give it back.
  void reset() {
    constexpr std::size_t kKept = 64;
    for (ClientStructs& c : clients)
      if (c.structs.capacity() <= kKept && spare_lists_.size() < kKept) {
        c.structs.clear();
        spare_lists_.push_back(std::move(c.structs));
      }
    if (clients.capacity() > kKept) clients = {};
    else clients.clear();
    clear_keeping(ds, spare_ds);
    keys.clear();
    bytes = {};
  }

 private:
  std::vector<std::vector<DecodedStruct>> spare_lists_;
};

// Hands a decoded struct's slots back (a struct the document holds already,
// a skip, or one of an update that failed to decode).
inline void drop_decoded(Arena<Item>& items, Arena<Branch>& branches, Item* item) {
  if (Branch* b = item->content.type_or_null()) branches.recycle(b);
  items.recycle(item);
}

struct Pending {
  std::map<std::uint64_t, std::vector<DecodedStruct>> structs;
  std::map<std::uint64_t, std::uint64_t> missing;  // client -> first clock missing
};

// One client's structs in clock order. A stored struct's first clock never
// changes, so the search for a clock reads the structs' own ids: an
// interpolated guess first (clocks grow about evenly), then a binary search.
// The structs sit in blocks of at most kBlock, with each block's first
// clock in a dense array, so that a split (the right half goes in the
// middle, after its left) moves one block's entries, not the client's.
// Indices are positions in the whole list.
class StructList {
 public:
  static constexpr std::size_t kBlock = 1024;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Item* operator[](std::size_t i) const {
    auto [b, o] = locate(i);
    return blocks_[b].items[o];
  }
  Item* back() const { return blocks_.back().items.back(); }
  std::uint64_t clock(std::size_t i) const { return (*this)[i]->id.clock; }
  std::uint64_t back_clock() const { return back()->id.clock; }
  // The index of the struct holding `clock`, which the list must cover.
  std::size_t find(std::uint64_t clock) const {
    auto [b, o] = find_at(clock);
    return starts_[b] + o;
  }
  Item* find_item(std::uint64_t clock) const {
    auto [b, o] = find_at(clock);
    return blocks_[b].items[o];
  }
  // Room for n more structs at the end, as far as the last block takes them
  // (an empty list gets its first block ahead).
  void reserve_more(std::size_t n);
  void push_back(Item* s);
  void insert_at(std::size_t i, Item* s);
  void erase(std::size_t first, std::size_t last);
  // The (clock, length) runs of deleted structs, as the delete set writes them. Kept until the
  // list changes or one of its structs is deleted (forget_deleted_runs): a document's update
  // carries every client's runs, and most clients' structs do not change between two updates.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>>& deleted_runs() const;
  void forget_deleted_runs() { deleted_known_ = false; }
  // Calls f(Item*) for the structs from index `from` on, in order, as long as f returns true.
  template <class F>
  void each_from(std::size_t from, F&& f) const {
    if (from >= size_) return;
    auto [b, o] = locate(from);
    for (; b < blocks_.size(); ++b, o = 0)
      for (const auto& items = blocks_[b].items; o < items.size(); ++o)
        if (!f(items[o])) return;
  }

 private:
  struct Block {
    std::vector<Item*> items;
  };
  // (block, offset) of index i < size
  std::pair<std::size_t, std::size_t> locate(std::size_t i) const {
    if (blocks_.size() == 1) return {0, i};
    // the last block starting at or before i, without branches to mispredict
    const std::size_t* base = starts_.data();
    for (std::size_t n = starts_.size(); n > 1;) {
      std::size_t half = n / 2;
      base = base[half] <= i ? base + half : base;
      n -= half;
    }
    auto b = static_cast<std::size_t>(base - starts_.data());
    return {b, i - *base};
  }
  std::pair<std::size_t, std::size_t> find_at(std::uint64_t clock) const;  // (block, offset)
  std::pair<std::size_t, std::size_t> search_at(std::uint64_t clock) const;  // find_at without the hint
  bool answers(std::size_t b, std::size_t o, std::uint64_t clock) const;
  void split_block(std::size_t b);
  void renumber_from(std::size_t b);
  std::vector<Block> blocks_;
  std::vector<std::uint64_t> firsts_;  // first clock of each block
  std::vector<std::size_t> starts_;    // index of each block's first struct
  std::size_t size_ = 0;
  mutable std::vector<std::pair<std::uint64_t, std::uint64_t>> deleted_;
  mutable bool deleted_known_ = false;
  mutable std::pair<std::size_t, std::size_t> hint_{};  // what find_at answered last
};

// Every client's structs, by the client's index in the document's table.
struct StructStore {
  StructStore() = default;
  StructStore(const StructStore&) = delete;
  StructStore& operator=(const StructStore&) = delete;

  ClientTable clients;

  StructList& of(ClientIx c) {
    auto i = static_cast<std::uint32_t>(c);
    if (i >= lists_.size()) grow(i);
    return *lists_[i];
  }
  // Null for a client without structs.
  const StructList* list(ClientIx c) const {
    auto i = static_cast<std::uint32_t>(c);
    return i < lists_.size() && !lists_[i]->empty() ? lists_[i] : nullptr;
  }
  std::uint64_t state(ClientIx c) const {
    const StructList* l = list(c);
    return l ? l->back_clock() + l->back()->length() : 0;
  }
  // By the wire's client id: 0 for a client never met.
  std::uint64_t state_of(std::uint64_t client) const {
    auto c = clients.find(client);
    return c ? state(*c) : 0;
  }
  std::uint64_t client_id(ClientIx c) const { return clients.id(c); }
  // Calls f(ClientIx, const StructList&) for every client with structs.
  template <class F>
  void each(F&& f) const {
    for (std::size_t i = 0; i < lists_.size(); ++i)
      if (!lists_[i]->empty()) f(ClientIx{static_cast<std::uint32_t>(i)}, *lists_[i]);
  }

 private:
  void grow(std::uint32_t i) {
    while (lists_.size() <= i) lists_.push_back(&owned_.emplace_back());
  }
  std::deque<StructList> owned_;    // in place while clients come
  std::vector<StructList*> lists_;  // by ClientIx: one load to reach a client's list
};

struct TxnState;

struct DocState {
  std::uint64_t client_id = 0;
  ClientIx local{};  // client_id in the table
  bool gc = true;
  StructStore store;
  Arena<Item> items;  // also holds the items of applied updates
  Arena<Branch> branches;
  KeyTable keys;
  // item -> the first id of the item an undo manager re-created it as
  std::unordered_map<const Item*, Id> redone;
  std::map<std::string, Branch*, std::less<>> roots;
  std::optional<Pending> pending;
  DeleteSet pending_ds;
  TxnState* txn = nullptr;
  // The last committed transaction's state, emptied: the next transaction takes it, so that a
  // stream of small remote updates does not allocate and size its maps each time.
  std::unique_ptr<TxnState> spare_txn;
  // The same for decoding: the last update's emptied lists.
  std::unique_ptr<DecodedUpdate> spare_update;
  std::unique_ptr<DecodedUpdate> take_update() {
    return spare_update ? std::move(spare_update) : std::make_unique<DecodedUpdate>();
  }
  void give_back(std::unique_ptr<DecodedUpdate> u) {
    u->reset();
    spare_update = std::move(u);
  }
  ObserverId next_observer = 1;
  // Counts every change to how the items of any list are linked (an item
  // integrated, split or merged, a list dropped), and remembers the item the
  // last integration placed: what the next integration may reuse of its scan.
  std::uint64_t list_edits = 0;
  Item* last_integrated = nullptr;
  // Live format items in all lists (each list counts its own): with none,
  // a remote change leaves no formatting to clean up.
  std::uint64_t live_formats = 0;
  std::uint64_t last_integrated_at = 0;  // list_edits just after it was placed
  // Run at commit after the observers and before garbage collection (undo managers).
  std::vector<std::pair<std::uint64_t, std::function<void(Transaction&)>>> after_txn;
  std::uint64_t next_hook = 1;
  // The size of the last encoding of the whole document: room for the next one.
  mutable std::size_t encoded_size_hint = 0;

  // Items merged into their left at commit: their slots are reused once the
  // transactions of the commit (and its clean-up) are done with them.
  std::vector<Item*> merged;
  void recycle_merged() {
    for (Item* it : merged) items.recycle(it);
    merged.clear();
  }

  Item* new_item() { return items.alloc(); }
  // A decoded struct the document turned out to hold already (or a skip).
  void drop_struct(Item* item) { drop_decoded(items, branches, item); }
  Id redone_of(const Item* item) const { return redone.at(item); }
  void set_redone(Item* item, Id to) {
    item->has_redone = true;
    redone[item] = to;
  }
  Branch* new_branch(TypeKind kind) {
    Branch* b = branches.alloc();
    b->kind = kind;
    b->clients = &store.clients;
    return b;
  }
  Branch* root(std::string_view name, TypeKind kind);
};

struct ChangedSubs {
  std::vector<KeyId> keys;  // may repeat; the observers' view drops repeats
  bool list = false;
};

struct TxnState {
  DocState* doc = nullptr;
  std::string origin;
  // The state each client had before this transaction first added structs
  // to it: a document of many clients costs nothing per client left alone.
  FlatMap<ClientIx, std::uint64_t> before_state;
  DeleteSet ds;
  DeleteSetEntry spare_ds;
  FlatMap<Branch*, ChangedSubs> changed;  // in the order the types first changed
  Branch* last_changed = nullptr;  // the last type noted in `changed`, with its entry
  ChangedSubs* last_subs = nullptr;
  std::vector<Item*> merge_structs;
  // Commit's lists, kept with their room: where deleted ranges end, and the new structs that may merge.
  std::vector<std::size_t> range_ends;
  std::vector<std::size_t> may_merge;
  bool local = true;
  bool committed = false;
  Branch* keep_markers = nullptr;  // the text whose edit maintains its markers itself

  // Called before a struct of `client` is added or grown.
  void touch(ClientIx client) {
    if (touched_any && client == last_touched) return;
    if (!before_state.find(client)) before_state.try_emplace(client, doc->store.state(client));
    touched_any = true;
    last_touched = client;
  }
  std::uint64_t before(ClientIx client) const {
    const std::uint64_t* at = before_state.find(client);
    return at ? *at : doc->store.state(client);
  }

  // Empty again for the next transaction; what a large transaction grew is given back.
  void reset() {
    origin.clear();
    before_state.clear();
    clear_keeping(ds, spare_ds);
    changed.clear();
    last_changed = nullptr;
    last_subs = nullptr;
    const auto empty = [](auto& v) {
      if (v.capacity() > 1024) v = {};
      else v.clear();
    };
    empty(merge_structs);
    empty(range_ends);
    empty(may_merge);
    local = true;
    committed = false;
    keep_markers = nullptr;
    touched_any = false;
    last_touched = {};
  }

 private:
  bool touched_any = false;
  ClientIx last_touched{};

 public:
};

// ---- items
Item* get_item(StructStore& store, Id id);
// The struct holding id and the offset of id in it; with follow_redone, the
// content an undo manager re-created in its place (as far as it exists).
std::pair<Item*, std::uint64_t> resolve_item(DocState& doc, Id id, bool follow_redone);
Item* get_item_clean_start(TxnState& txn, Id id);
// Splits struct i of a client's `structs` (an item holding `clock` past its
// first) so that `clock` starts struct i + 1, which it returns.
Item* split_struct(TxnState& txn, StructList& structs, std::size_t i, std::uint64_t clock);
Item* get_item_clean_end(TxnState& txn, Id id);
void integrate_item(TxnState& txn, Item* item, std::uint64_t offset);
void delete_item(TxnState& txn, Item* item);
void add_to_delete_set(DeleteSet& ds, std::uint64_t client, std::uint64_t clock, std::uint64_t len);
// The same, a new client taking the spare entry.
inline void add_to_delete_set(DeleteSet& ds, DeleteSetEntry& spare, std::uint64_t client, std::uint64_t clock,
                              std::uint64_t len) {
  if (spare && !ds.contains(client)) {
    spare.key() = client;
    ds.insert(std::move(spare));
  }
  add_to_delete_set(ds, client, clock, len);
}
void sort_and_merge(DeleteSet& ds);
// Creates and integrates a local item between left and right.
Item* insert_local(TxnState& txn, Branch* parent, Item* left, Item* right, KeyId parent_sub, Content content);
void invalidate_marker(Branch* b);
// Appends `text` to `left` when a new local item there would just continue it
// (what commit would merge anyway); returns left, or null when it cannot.
Item* extend_local(TxnState& txn, Branch* parent, Item* left, Item* right, std::u16string_view text);

// ---- updates
// Decodes into `into`, which must be empty. The update's keys are views
// into `bytes`, which must outlive the result. Its clients join `clients`
// (the document's), unless it fails to decode.
std::expected<void, UpdateError> decode_update(std::span<const std::uint8_t> bytes, DecodedUpdate& into,
                                               Arena<Item>& items, Arena<Branch>& branches, ClientTable& clients);
// Integrates the update, whose structs it takes.
void apply_decoded(TxnState& txn, DecodedUpdate& update);
// With only_listed, clients missing from `since` are left out (a
// transaction's own update) instead of written whole.
void write_update(Encoder& e, const DocState& doc, const std::unordered_map<std::uint64_t, std::uint64_t>& since,
                  const DeleteSet& ds, bool only_listed = false);
DeleteSet delete_set_from_store(const StructStore& store);
// The whole update since `since` (empty: the document), what write_update
// with delete_set_from_store writes, the delete set read from the kept runs.
Bytes encode_document(const DocState& doc, const std::unordered_map<std::uint64_t, std::uint64_t>& since);

// ---- transactions
void commit(TxnState& txn);

}  // namespace tarvel::crdt::detail
