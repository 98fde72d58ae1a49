// Reading, integrating and writing version-1 updates.
#include <algorithm>
#include <limits>
#include <span>
#include <unordered_set>

#include "any_codec.hpp"
#include "store.hpp"

namespace tarvel::crdt::detail {

namespace {

UpdateError err(UpdateError::Code c, std::string m) { return UpdateError{c, std::move(m)}; }
// A failed read: out of range, or the input ended.
UpdateError read_err(const Decoder& d, const char* where) {
  // Both flags are tested first because a failure with neither of them set can then only be
  // reported as input that ended too soon.
  if (d.out_of_range) return err(UpdateError::Code::Malformed, std::string("number out of range ") + where);
  if (d.bad_text) return err(UpdateError::Code::Malformed, std::string("text that is not UTF-8 ") + where);
  return err(UpdateError::Code::Truncated, std::string("update ends ") + where);
}

// Type numbers on the wire are the TypeKind values.
static_assert(static_cast<int>(TypeKind::Array) == 0 && static_cast<int>(TypeKind::Map) == 1 &&
              static_cast<int>(TypeKind::Text) == 2 && static_cast<int>(TypeKind::XmlElement) == 3 &&
              static_cast<int>(TypeKind::XmlFragment) == 4 && static_cast<int>(TypeKind::XmlHook) == 5 &&
              static_cast<int>(TypeKind::XmlText) == 6);

// Reads the content that follows an item's header; ref is the low five bits of its info byte.
// False means one of two things: the read itself failed, and d.failed is set, or the bytes were
// readable but not allowed, and it is not. decode_into relies on that difference to pick its
// error. out is assigned only once everything has been read.
bool read_content(Decoder& d, std::uint8_t ref, Content& out, Arena<Branch>& branches, const ClientTable& clients) {
  const auto kind = static_cast<ContentKind>(ref);
  switch (kind) {
    case ContentKind::Deleted: {
      auto n = d.var_uint();
      if (d.failed || n == 0) return false;
      out = Content::deleted(n);
      return true;
    }
    case ContentKind::Json:
    case ContentKind::Any: {
      auto n = d.var_uint();
      // A value takes at least one byte, so a count above the bytes left cannot be true. The check
      // has to come before the reserve below, or a few bytes of input could ask for a huge
      // allocation.
      if (d.failed || n == 0 || n > d.remaining()) return false;
      if (kind == ContentKind::Any && n == 1) {  // a map entry's value: mostly kept without a box
        auto a = read_any(d);
        if (!a) return false;
        out = Content::any_one(std::move(*a));
        return true;
      }
      std::vector<Any> vals;
      vals.reserve(n);
      for (std::uint64_t i = 0; i < n; ++i) {
        if (kind == ContentKind::Any) {
          auto a = read_any(d);
          if (!a) return false;
          vals.push_back(std::move(*a));
        } else {
          auto s = d.var_string();
          if (d.failed) return false;
          // The bare word is not JSON, so it is matched before parse_json sees it. write_item
          // writes an undefined value as this same word.
          if (s == "undefined") {
            vals.emplace_back(Undefined{});
            continue;
          }
          auto a = parse_json(s);
          if (!a) return false;
          vals.push_back(std::move(*a));
        }
      }
      if (kind == ContentKind::Any) out = Content::any(std::move(vals));
      else out = Content::json(std::move(vals));
      return true;
    }
    case ContentKind::Binary: {
      auto b = d.var_bytes();
      if (d.failed) return false;
      out = Content::binary(std::move(b));
      return true;
    }
    case ContentKind::String: {
      auto s = d.var_string();
      // An empty string would have length zero and take up no clock, so it is refused here.
      if (d.failed || s.empty()) return false;
      out = Content::string_from_utf8(s);
      return true;
    }
    case ContentKind::Embed: {
      auto s = d.var_string();
      if (d.failed) return false;
      auto a = parse_json(s);
      if (!a) return false;
      out = Content::embed(std::move(*a));
      return true;
    }
    case ContentKind::Format: {
      std::string key(d.var_string());
      auto s = d.var_string();
      if (d.failed) return false;
      auto a = parse_json(s);
      if (!a) return false;
      out = Content::format(std::move(key), std::move(*a));
      return true;
    }
    case ContentKind::Type: {
      auto t = d.var_uint();
      // Checked before the cast below, so that kind is one of the seven values asserted above.
      if (d.failed || t > static_cast<std::uint64_t>(TypeKind::XmlText)) return false;
      std::string_view tag;
      // These two kinds alone have a name on the wire. write_item writes a tag under the same
      // condition, and the two must change together.
      if (t == static_cast<std::uint64_t>(TypeKind::XmlElement) || t == static_cast<std::uint64_t>(TypeKind::XmlHook)) tag = d.var_string();
      if (d.failed) return false;
      // The branch is allocated only after the last read that can fail, so no early return leaves
      // one without an owner.
      Branch* b = branches.alloc();
      // Keeps the address of the table, which therefore has to outlive the branch.
      b->clients = &clients;
      b->kind = static_cast<TypeKind>(t);
      b->set_tag(std::string(tag));
      out = Content::type(b);
      return true;
    }
    case ContentKind::Doc: {
      std::string guid(d.var_string());
      if (d.failed) return false;
      auto a = read_any(d);
      if (!a) return false;
      out = Content::doc(std::move(guid), std::move(*a));
      return true;
    }
    default: return false;
  }
}

Id read_id(Decoder& d, ClientTable& clients) {
  Id id;
  std::uint64_t client = d.var_uint();
  id.clock = d.var_uint();
  // The client gets its index only when both numbers were read. After a failed read the id is not
  // usable, and decode_into checks d.failed before it looks at one.
  if (!d.failed) id.client = clients.ix(client);
  return id;
}

}  // namespace

namespace {

// Fills u as it reads and does no clean-up of its own: on an error, u holds what was read so far,
// and decode_update hands it back.
std::expected<void, UpdateError> decode_into(DecodedUpdate& u, std::span<const std::uint8_t> bytes,
                                             Arena<Item>& items, Arena<Branch>& branches, ClientTable& clients) {
  using C = UpdateError::Code;
  // Root names are kept as 32-bit places in the bytes.
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(err(C::Malformed, "update past 4 GiB"));
  Decoder d(bytes.data(), bytes.size());
  std::uint64_t nclients = d.var_uint();
  if (d.failed) return std::unexpected(read_err(d, "before its client count"));
  // Bounds the reserve below by the size of the input, since a client listed takes more than one
  // byte.
  if (nclients > d.remaining()) return std::unexpected(err(C::Malformed, "client count exceeds the update size"));
  // clients listed twice: a look back while few, a set once many
  std::unordered_set<std::uint64_t> seen;
  constexpr std::size_t kSeenFrom = 16;
  u.clients.reserve(nclients);
  for (std::uint64_t ci = 0; ci < nclients; ++ci) {
    std::uint64_t nstructs = d.var_uint();
    std::uint64_t client = d.var_uint();
    std::uint64_t clock = d.var_uint();
    if (d.failed) return std::unexpected(read_err(d, "inside a client header"));
    if (nstructs > d.remaining()) return std::unexpected(err(C::Malformed, "struct count exceeds the update size"));
    bool twice = false;
    // Up to 16 listed clients are scanned. When the 17th arrives the set is still empty, so it is
    // filled from the list once; from then on a single insert both tests and records a client.
    if (u.clients.size() < kSeenFrom) {
      for (const ClientStructs& c : u.clients) twice = twice || c.client == client;
    } else {
      if (seen.empty())
        for (const ClientStructs& c : u.clients) seen.insert(c.client);
      twice = !seen.insert(client).second;
    }
    if (twice) return std::unexpected(err(C::DuplicateClient, "client listed twice"));
    // listed before it is filled, so that a failure hands every slot back
    const ClientIx ix = clients.ix(client);
    ClientStructs& cs = u.clients.emplace_back(client, ix, u.take_list());
    cs.structs.reserve(nstructs);
    for (std::uint64_t si = 0; si < nstructs; ++si) {
      std::uint8_t info = d.u8();
      if (d.failed) return std::unexpected(read_err(d, "inside a struct"));
      // The struct joins the list before its bytes are read, so that an error return further down
      // leaves its item where decode_update can find it.
      DecodedStruct& s = cs.structs.emplace_back();
      s.item = items.alloc();
      Item& it = *s.item;
      it.id = {ix, clock};
      // The low five bits pick the kind and the top three are flags: 0x80 for an origin, 0x40 for
      // a right origin, 0x20 for a key in the parent. With 0x24, ref is 4 and no origin is given,
      // so the parent and then a key follow.
      std::uint8_t ref = info & 0x1f;
      // Both of these carry nothing but a length. It is stored as deleted content so that length()
      // works for them as for items.
      if (ref == 0 || ref == 10) {
        it.kind = ref == 0 ? StructKind::Gc : StructKind::Skip;
        std::uint64_t len = d.var_uint();
        it.deleted = true;
        it.content = Content::deleted(len);
        if (d.failed) return std::unexpected(read_err(d, "inside a struct"));
        if (len == 0) return std::unexpected(err(C::Malformed, "empty struct"));
      } else {
        if (info & 0x80) {
          it.has_origin = true;
          it.origin = read_id(d, clients);
        }
        if (info & 0x40) {
          it.has_right_origin = true;
          it.right_origin = read_id(d, clients);
        }
        // The parent is sent only when there is no origin on either side; otherwise
        // integrate_decoded takes parent and key from a neighbour. The 0x20 flag may be set along
        // with an origin, but then no key follows it.
        if (!(info & 0xc0)) {
          std::uint64_t is_root = d.var_uint();
          if (is_root == 1) {
            s.parent = ParentRef::Root;
            const std::string_view name = d.var_string();
            // The name is kept as an offset and a size instead of a copy, so the update's bytes
            // must still be there when apply_decoded looks the root up.
            if (!d.failed)
              s.root_name = {static_cast<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(name.data()) - bytes.data()),
                             static_cast<std::uint32_t>(name.size())};
          } else if (is_root == 0) {
            s.parent = ParentRef::Id;
            s.parent_id = read_id(d, clients);
          } else {
            return std::unexpected(err(C::Malformed, "bad parent info"));
          }
          if (info & 0x20) {
            std::string_view key = d.var_string();
            // Interned in the update's own table, not the document's, so a refused update adds no
            // keys to the document. apply_decoded translates the ids later.
            if (!d.failed) it.parent_sub = u.keys.intern(key);
          }
        }
        if (d.failed) return std::unexpected(read_err(d, "inside an item"));
        if (!read_content(d, ref, it.content, branches, clients)) {
          if (d.failed) return std::unexpected(read_err(d, "inside item content"));
          return std::unexpected(err(C::Malformed, "bad item content"));
        }
        if (it.length() == 0) return std::unexpected(err(C::Malformed, "empty item"));
        // references into the same client must point backwards
        if ((it.has_origin && it.origin.client == ix && it.origin.clock >= clock) ||
            (it.has_right_origin && it.right_origin.client == ix && it.right_origin.clock >= clock) ||
            (s.parent == ParentRef::Id && s.parent_id.client == ix && s.parent_id.clock >= clock))
          return std::unexpected(err(C::Malformed, "item refers forward into its own client"));
      }
      // Compares with the room left instead of the sum, so that a huge length cannot wrap the
      // addition around.
      if (it.length() > kMaxSafe - clock) return std::unexpected(err(C::Malformed, "clock out of range"));
      // Only a client's first clock is on the wire. Structs of length 3 and 2 after a header clock
      // of 10 start at 10 and 13, and leave clock at 15. Skips move it on too.
      clock += it.length();
    }
  }
  std::uint64_t nds = d.var_uint();
  if (d.failed) return std::unexpected(read_err(d, "before its delete set"));
  if (nds > d.remaining()) return std::unexpected(err(C::Malformed, "delete set count exceeds the update size"));
  for (std::uint64_t i = 0; i < nds; ++i) {
    std::uint64_t client = d.var_uint();
    std::uint64_t n = d.var_uint();
    if (d.failed) return std::unexpected(read_err(d, "inside the delete set"));
    if (n > d.remaining()) return std::unexpected(err(C::Malformed, "delete count exceeds the update size"));
    for (std::uint64_t j = 0; j < n; ++j) {
      std::uint64_t clock = d.var_uint();
      std::uint64_t len = d.var_uint();
      if (d.failed) return std::unexpected(read_err(d, "inside the delete set"));
      if (len > kMaxSafe - clock) return std::unexpected(err(C::Malformed, "deleted range out of range"));
      // A range of zero length is valid input but deletes nothing, so it is left out, not refused.
      if (len > 0) add_to_delete_set(u.ds, u.spare_ds, client, clock, len);
    }
  }
  if (!d.done()) return std::unexpected(err(C::TrailingBytes, "bytes after the end of the update"));
  sort_and_merge(u.ds);
  return {};
}

}  // namespace

// Decodes all of the update or nothing. On success u holds the items until they are applied; on
// failure the items, the lists in u and the newly named clients are all given back. u keeps only a
// view of the bytes, which the caller must keep alive until apply_decoded is through.
std::expected<void, UpdateError> decode_update(std::span<const std::uint8_t> bytes, DecodedUpdate& u,
                                               Arena<Item>& items, Arena<Branch>& branches, ClientTable& clients) {
  // Clients first named by this update are numbered from here up, so cutting the table back to
  // this size removes just those.
  const std::size_t known = clients.size();
  u.bytes = bytes;
  if (auto ok = decode_into(u, bytes, items, branches, clients); !ok) {
    // The items go back before u is reset, because the lists in u are the only record of them.
    for (auto& c : u.clients)
      for (auto& st : c.structs) drop_decoded(items, branches, st.item);
    u.reset();
    clients.truncate(known);  // a refused update leaves no clients behind
    return std::unexpected(std::move(ok.error()));
  }
  return {};
}

namespace {

// Names a client whose structs have to be integrated before this one, or nothing if it can go in
// now. A state of 5 means clocks 0 to 4 are held, so a reference to clock 5 is still missing.
// References into the struct's own client are passed over: decoding made sure that they point
// backwards, and the caller has already ruled out a gap before the struct.
std::optional<ClientIx> missing_dep(const StructStore& store, const DecodedStruct& s) {
  const Item& it = *s.item;
  if (it.has_origin && it.origin.client != it.id.client && it.origin.clock >= store.state(it.origin.client))
    return it.origin.client;
  if (it.has_right_origin && it.right_origin.client != it.id.client &&
      it.right_origin.clock >= store.state(it.right_origin.client))
    return it.right_origin.client;
  if (s.parent == ParentRef::Id && s.parent_id.client != it.id.client &&
      s.parent_id.clock >= store.state(s.parent_id.client))
    return s.parent_id.client;
  return std::nullopt;
}

// The parent an update's last struct named by id: the fields of one map
// come in a row, each naming it. What an id resolves to cannot change while
// an update integrates (a type's item is never split, nothing is collected).
struct LastParent {
  Id id;
  Branch* branch = nullptr;
  // Tells a remembered null branch, from a parent that holds no type, apart from nothing
  // remembered yet.
  bool known = false;
};

// Turns the ids of a struct into pointers and puts it into the store. The caller must have checked
// with missing_dep that what it refers to is held. offset is how many of its leading clocks the
// store has already.
void integrate_decoded(TxnState& txn, DecodedStruct& s, std::uint64_t offset, LastParent& last) {
  DocState& doc = *txn.doc;
  Item* it = s.item;
  if (it->kind == StructKind::Gc) {
    // Cuts off the part already held. With clock 4, length 6 and a state of 7, offset is 3, and
    // what is added starts at clock 7 with length 3.
    if (offset > 0) {
      it->id.clock += offset;
      it->content = Content::deleted(it->length() - offset);
    }
    txn.touch(it->id.client);
    doc.store.of(it->id.client).push_back(it);
    return;
  }
  if (it->has_origin) {
    // An origin names a single clock, which can lie in the middle of a longer item, so the lookup
    // may have to split that item for left to end there.
    it->left = get_item_clean_end(txn, it->origin);
    it->origin = it->left->last_id();
  }
  if (it->has_right_origin) {
    // mostly what the left origin's struct links to: an insert between two
    // neighbours (a collected struct's links are not kept)
    Item* next = it->left && !it->left->is_gc() ? it->left->right : nullptr;
    // The shortcut holds only if the neighbour starts exactly at the right origin. Otherwise the
    // item has to be searched for and perhaps split.
    it->right = next && next->id == it->right_origin ? next : get_item_clean_start(txn, it->right_origin);
    it->right_origin = it->right->id;
  }
  // A collected neighbour has no parent to pass on. The item goes on with a null parent, just like
  // a child of an item that holds no type.
  if ((it->left && it->left->is_gc()) || (it->right && it->right->is_gc())) {
    it->parent = nullptr;
  } else if (s.parent == ParentRef::None) {
    // The wire leaves out parent and key when an origin is given, as they equal the neighbour's.
    // Either side will do; the left one is asked first.
    Item* from = it->left ? it->left : it->right;
    if (from) {
      it->parent = from->parent;
      it->parent_sub = from->parent_sub;
    }
  } else if (s.parent == ParentRef::Root) {
    // set when the update was applied
  } else {
    if (!last.known || !(last.id == s.parent_id)) {
      Item* p = get_item(doc.store, s.parent_id);
      // a parent that holds no type cannot take children: keep the range only
      last = {s.parent_id, p->is_gc() ? nullptr : p->content.type_or_null(), true};
    }
    it->parent = last.branch;
  }
  integrate_item(txn, it, offset);
}

// The update's clients sorted by id, each with the index of its next struct.
struct Refs {
  ClientStructs* of;
  // Structs below i have been handed out, though some may still be waiting on the stack in
  // integrate_structs.
  std::size_t i = 0;
  bool left() const { return i < of->structs.size(); }
};

// A binary search, so refs must be sorted by ascending client, as apply_decoded does.
Refs* find_refs(std::span<Refs> refs, std::uint64_t client) {
  auto it = std::lower_bound(refs.begin(), refs.end(), client,
                             [](const Refs& r, std::uint64_t c) { return r.of->client < c; });
  return it != refs.end() && it->of->client == client ? &*it : nullptr;
}

// Integrates what it can, highest client first; returns what waits for missing structs.
std::optional<Pending> integrate_structs(TxnState& txn, std::span<Refs> client_refs) {
  auto& store = txn.doc->store;
  std::size_t targets = client_refs.size();  // clients at and after this one are done
  auto next_target = [&]() -> Refs* {
    // targets is not lowered when a client is returned, so it counts down only past clients that
    // have nothing left.
    for (; targets > 0; --targets)
      if (Refs& r = client_refs[targets - 1]; r.left()) return &r;
    return nullptr;
  };
  Refs* cur = next_target();
  if (!cur) return std::nullopt;
  Pending rest;
  auto update_missing = [&](std::uint64_t client, std::uint64_t clock) {
    // The lowest clock is kept for each client, so that waiting structs are tried again at the
    // earliest point that might help.
    auto [it, fresh] = rest.missing.try_emplace(client, clock);
    if (!fresh && it->second > clock) it->second = clock;
  };
  std::vector<DecodedStruct*> stack;
  // Puts the stacked structs aside together with the rest of their clients' lists, since going on
  // after a struct that waits would leave a gap in the clocks. The emptied list makes left()
  // false, so next_target passes that client over.
  auto stack_to_rest = [&]() {
    for (DecodedStruct* s : stack) {
      std::uint64_t client = store.client_id(s->item->id.client);
      Refs* r = find_refs(client_refs, client);
      if (r && !r->of->structs.empty()) {
        std::vector<DecodedStruct>& refs = r->of->structs;
        // The index already points past the struct taken last, so it goes back one to include it:
        // after struct 2 was taken it is 3, and the move below starts at 2.
        r->i--;
        auto& dst = rest.structs[client];
        dst.assign(std::make_move_iterator(refs.begin() + static_cast<std::ptrdiff_t>(r->i)),
                   std::make_move_iterator(refs.end()));
        refs.clear();
        r->i = 0;
      }
    }
    stack.clear();
  };
  LastParent last_parent;
  DecodedStruct* head = &cur->of->structs[cur->i++];
  for (;;) {
    // A skip fills no clocks in the store. With a state of 5 and a skip of length 3 at clock 5,
    // the client's next struct starts at 8, is found to leave a gap, and waits.
    if (head->item->kind == StructKind::Skip) {
      txn.doc->drop_struct(head->item);
    } else {
      const ClientIx client = head->item->id.client;
      // what is integrated goes to the store at once: its state is the client's so far
      std::uint64_t local = store.state(client);
      std::uint64_t clock = head->item->id.clock;
      if (clock > local) {
        stack.push_back(head);
        // The clock recorded is the last one missing. For a struct at 8 it is 7, and apply_decoded
        // tries again once the state is above 7.
        update_missing(store.client_id(client), clock - 1);
        stack_to_rest();
      } else if (local < clock + head->item->length()) {
        if (auto missing = missing_dep(store, *head)) {
          stack.push_back(head);
          Refs* r = find_refs(client_refs, store.client_id(*missing));
          // The client is not in this update, or its structs here are used up, so nothing still to
          // come can fill the need.
          if (!r || !r->left()) {
            // Records the first clock not held, so one more struct from that client is enough for
            // another try.
            update_missing(store.client_id(*missing), store.state(*missing));
            stack_to_rest();
          } else {
            head = &r->of->structs[r->i++];
            continue;
          }
        } else {
          integrate_decoded(txn, *head, local - clock, last_parent);
        }
      } else {
        txn.doc->drop_struct(head->item);  // known already: a duplicate costs nothing kept
      }
    }
    if (!stack.empty()) {
      head = stack.back();
      stack.pop_back();
    } else if (cur && cur->left()) {
      head = &cur->of->structs[cur->i++];
    } else {
      cur = next_target();
      if (!cur) break;
      head = &cur->of->structs[cur->i++];
    }
  }
  if (rest.structs.empty()) return std::nullopt;
  return rest;
}

// Deletes what the store holds of each range and returns the rest for later. With a state of 10, a
// range at clock 8 of length 5 deletes 8 and 9 and returns clock 10 with length 3.
DeleteSet apply_delete_set(TxnState& txn, const DeleteSet& ds) {
  DeleteSet unapplied;
  auto& store = txn.doc->store;
  for (const auto& [client, ranges] : ds) {
    const std::optional<ClientIx> ix = store.clients.find(client);
    // An unknown client counts as state 0, so the test below fails for it and the empty index is
    // not read.
    std::uint64_t state = ix ? store.state(*ix) : 0;
    for (auto [clock, len] : ranges) {
      std::uint64_t end = clock + len;
      if (clock < state) {
        if (state < end) add_to_delete_set(unapplied, client, state, end - state);
        auto& structs = store.of(*ix);
        std::size_t index = structs.find(clock);
        Item* s = structs[index];
        // The range may start inside an item. For an item over clocks 5 to 9 and a range from 8,
        // the split leaves 5 to 7 alone, and index moves on to the part at 8. A struct already
        // deleted needs no split, as it is not deleted again.
        if (!s->deleted && s->id.clock < clock) {
          split_struct(txn, structs, index, clock);
          index++;
        }
        while (index < structs.size()) {
          s = structs[index++];
          if (s->id.clock >= end) break;
          if (!s->deleted) {
            // index has already moved on, so s is at index - 1. After the split s ends where the
            // range does, and the next turn finds the tail starting at end and stops.
            if (end < s->id.clock + s->length()) split_struct(txn, structs, index - 1, end);
            delete_item(txn, s);
          }
        }
      } else {
        add_to_delete_set(unapplied, client, clock, len);
      }
    }
  }
  sort_and_merge(unapplied);
  return unapplied;
}

// Adds newly waiting structs to those that wait already. Each list ends up sorted by clock, which
// integrate_structs needs in order to take it from the front.
void merge_pending_structs(DocState& doc, Pending& into, Pending&& from) {
  for (auto& [client, clock] : from.missing) {
    auto [it, fresh] = into.missing.try_emplace(client, clock);
    if (!fresh && it->second > clock) it->second = clock;
  }
  for (auto& [client, list] : from.structs) {
    auto& dst = into.structs[client];
    for (auto& s : list) dst.push_back(std::move(s));
    std::stable_sort(dst.begin(), dst.end(), [](const DecodedStruct& a, const DecodedStruct& b) {
      return a.item->id.clock < b.item->id.clock;
    });
    // drop structs wholly covered by an earlier one
    std::vector<DecodedStruct> kept;
    std::uint64_t covered = 0;
    for (auto& s : dst) {
      std::uint64_t end = s.item->id.clock + s.item->length();
      // Having started no earlier than the one that reaches covered, a struct that ends by then
      // holds nothing new. Of the ranges 0 to 5, 2 to 4 and 3 to 8, ends excluded, the second is
      // dropped; the third stays, and its overlap is cut by offset when it is integrated.
      if (!kept.empty() && end <= covered) {
        doc.drop_struct(s.item);
        continue;
      }
      covered = std::max(covered, end);
      kept.push_back(std::move(s));
    }
    dst = std::move(kept);
  }
}

}  // namespace

// Moves the structs of a decoded update into the document. Keys and root parents are settled
// first, because integrating an item needs both; then come the structs, then the deletions, and
// last another try at what was waiting. The items in update are used up.
void apply_decoded(TxnState& txn, DecodedUpdate& update) {
  DocState& doc = *txn.doc;
  txn.local = false;
  if (update.keys.size() > 0 && doc.keys.size() == 0) {
    // a document's first keys (its base): the update's ids are the ones interning gives
    doc.keys.adopt(update.keys.names(), update.keys.index());
  } else if (update.keys.size() > 0) {
    // the update's own key ids -> the document's
    std::vector<KeyId> to_doc(update.keys.size() + 1, 0);
    // Key ids count from 1 and 0 stands for no key, hence the extra slot in to_doc and the test
    // for nonzero below.
    for (KeyId k = 1; k <= update.keys.size(); ++k) to_doc[k] = doc.keys.intern(update.keys.name(k));
    for (auto& c : update.clients)
      for (auto& st : c.structs)
        if (st.item->parent_sub) st.item->parent_sub = to_doc[st.item->parent_sub];
  }
  // Items under a root come in runs of one root (a board's entities): the last one found is
  // asked first, as finding it again by name gives the same branch.
  std::string_view last_root_name;
  Branch* last_root = nullptr;
  for (auto& c : update.clients)
    for (auto& st : c.structs)
      if (st.parent == ParentRef::Root && st.item->parent == nullptr) {  // pending ones have theirs
        const std::string_view name(reinterpret_cast<const char*>(update.bytes.data()) + st.root_name.at,
                                    st.root_name.size);
        if (last_root == nullptr || name != last_root_name) {
          // The wire gives only the name of a root, not its kind.
          last_root = doc.root(name, TypeKind::Unknown);
          last_root_name = name;
        }
        st.item->parent = last_root;
      }
  for (auto& c : update.clients)
    // one reallocation for the whole update, still geometric for many small ones
    if (!c.structs.empty()) doc.store.of(c.ix).reserve_more(c.structs.size());
  std::optional<Pending> rest;
  if (update.clients.size() == 1) {  // most updates: one client's edit
    Refs one[1] = {{&update.clients[0]}};
    rest = integrate_structs(txn, one);
  } else {
    std::vector<Refs> refs;
    refs.reserve(update.clients.size());
    for (auto& c : update.clients) refs.push_back({&c});
    // Ascending order is what find_refs searches by, and what makes integrate_structs, which goes
    // from the back, start with the highest client.
    std::sort(refs.begin(), refs.end(), [](const Refs& a, const Refs& b) { return a.of->client < b.of->client; });
    rest = integrate_structs(txn, refs);
  }
  bool retry = false;
  if (doc.pending) {
    // Checked before rest is merged in, so that only older needs count. One client moving past its
    // recorded clock is reason enough to try again.
    for (auto& [client, clock] : doc.pending->missing)
      if (clock < doc.store.state_of(client)) {
        retry = true;
        break;
      }
    if (rest) merge_pending_structs(doc, *doc.pending, std::move(*rest));
  } else {
    doc.pending = std::move(rest);
  }
  // Comes after the structs, because the delete set may cover items that arrived in this same
  // update.
  DeleteSet ds_rest = apply_delete_set(txn, update.ds);
  if (!doc.pending_ds.empty()) {
    // Older deletions are tried on each update, since the structs just integrated may be the ones
    // they were waiting for. What still finds nothing joins this update's remainder.
    DeleteSet old = std::move(doc.pending_ds);
    DeleteSet ds_rest2 = apply_delete_set(txn, old);
    for (auto& [client, ranges] : ds_rest2)
      for (auto [clock, len] : ranges) add_to_delete_set(ds_rest, client, clock, len);
    sort_and_merge(ds_rest);
  }
  doc.pending_ds = std::move(ds_rest);
  if (retry) {
    Pending p = std::move(*doc.pending);
    // Cleared before the nested call, which would otherwise merge its own remainder into the lists
    // just moved out.
    doc.pending.reset();
    // Has neither bytes nor keys. It needs none: the waiting structs already have their root
    // parents and the document's key ids, and an empty key table makes the nested call leave those
    // ids alone.
    DecodedUpdate again;
    for (auto& [client, list] : p.structs)
      again.clients.push_back({client, doc.store.clients.ix(client), std::move(list)});
    apply_decoded(txn, again);
  }
}

// ---- writing

namespace {

std::uint8_t* put_id(std::uint8_t* p, const DocState& doc, Id id) {
  p = Encoder::put_var_uint(p, doc.store.client_id(id.client));
  return Encoder::put_var_uint(p, id.clock);
}

// Writes one struct in the form decode_into reads, leaving out its first offset clocks.
void write_item(Encoder& e, const DocState& doc, const Item& it, std::uint64_t offset) {
  // info, two ids or the parent's: one room check for all of it
  std::uint8_t* p = e.reserve(1 + 4 * Encoder::kMaxVarUint);
  if (it.is_gc()) {
    *p++ = 0;
    e.done(Encoder::put_var_uint(p, it.length() - offset));
    return;
  }
  // What remains of a cut item follows directly on its own missing part, so the clock just before
  // it becomes the origin. For "hello" at clock 10 with offset 2, the origin is clock 11 and the
  // text written is "llo".
  bool has_origin = offset > 0 || it.has_origin;
  Id origin = offset > 0 ? Id{it.id.client, it.id.clock + offset - 1} : it.origin;
  std::uint8_t ref = it.content.wire_ref();
  *p++ = static_cast<std::uint8_t>(ref | (has_origin ? 0x80 : 0) | (it.has_right_origin ? 0x40 : 0) |
                                   (it.has_parent_sub() ? 0x20 : 0));
  if (has_origin) p = put_id(p, doc, origin);
  if (it.has_right_origin) p = put_id(p, doc, it.right_origin);
  // Has to be the same condition under which decode_into reads a parent, or the reader would lose
  // its place.
  if (!has_origin && !it.has_right_origin) {
    const Branch* parent = it.parent;
    if (parent->item == nullptr) {
      *p++ = 1;
      // The raw pointer is handed back before the encoder writes the string itself; p must not be
      // used after that.
      e.done(p);
      e.var_string(parent->root_name());
    } else {
      *p++ = 0;
      e.done(put_id(p, doc, parent->item->id));
    }
    if (it.has_parent_sub()) e.var_string(doc.keys.name(it.parent_sub));
  } else {
    e.done(p);
  }
  const Content& c = it.content;
  switch (c.kind()) {
    case ContentKind::Deleted: e.var_uint(c.deleted_len() - offset); break;
    case ContentKind::Json:
      e.var_uint(c.values_size() - offset);
      c.each_value(offset, [&](const Any& v) { e.var_string(v.is_undefined() ? "undefined" : to_json(v)); });
      break;
    case ContentKind::Binary: {
      const auto& b = c.binary();
      e.var_bytes(b.data(), b.size());
      break;
    }
    case ContentKind::String: e.var_string(c.str().substr(offset)); break;
    case ContentKind::Embed: e.var_string(to_json(c.embed())); break;
    case ContentKind::Format: {
      const auto& f = c.format();
      e.var_string(f.key);
      e.var_string(to_json(f.value));
      break;
    }
    case ContentKind::Type: {
      const Branch* t = c.type();
      e.var_uint(static_cast<std::uint64_t>(t->kind));
      if (t->kind == TypeKind::XmlElement || t->kind == TypeKind::XmlHook) e.var_string(t->tag());
      break;
    }
    case ContentKind::Any:
      e.var_uint(c.values_size() - offset);
      c.write_any_values(e, offset);
      break;
    case ContentKind::Doc: {
      const auto& d = c.doc();
      e.var_string(d.guid);
      write_any(e, d.opts);
      break;
    }
  }
}

void write_delete_set(Encoder& e, const DeleteSet& ds) {
  std::size_t n = 0;
  // Clients without ranges are not counted here because the loop below skips them, and the count
  // must match what follows.
  for (auto& [c, r] : ds) n += r.empty() ? 0 : 1;
  e.var_uint(n);
  for (auto it = ds.rbegin(); it != ds.rend(); ++it) {
    if (it->second.empty()) continue;
    e.var_uint(it->first);
    e.var_uint(it->second.size());
    for (auto [clock, len] : it->second) {
      e.var_uint(clock);
      e.var_uint(len);
    }
  }
}

}  // namespace

namespace {

// since gives, for each client, the clock up to which the reader holds its structs. With
// only_listed, clients not named there are left out; without it they are written from clock 0.
void write_structs(Encoder& e, const DocState& doc, const std::unordered_map<std::uint64_t, std::uint64_t>& since,
                   bool only_listed) {
  // client -> (its index, the clock to write from), highest client first
  std::map<std::uint64_t, std::pair<ClientIx, std::uint64_t>, std::greater<>> sm;
  const StructStore& store = doc.store;
  if (only_listed) {
    // A client with nothing newer than the given clock is dropped, so no empty section is written.
    for (auto [client, clock] : since)
      if (auto ix = store.clients.find(client); ix && store.state(*ix) > clock) sm[client] = {*ix, clock};
  } else {
    store.each([&](ClientIx ix, const StructList&) {
      std::uint64_t client = store.client_id(ix);
      auto it = since.find(client);
      std::uint64_t clock = it == since.end() ? 0 : it->second;
      if (store.state(ix) > clock) sm[client] = {ix, clock};
    });
  }
  e.var_uint(sm.size());
  for (auto [client, at] : sm) {
    auto [ix, clock0] = at;
    const StructList& structs = *store.list(ix);
    // The clock looked up has to be one the list holds, so it cannot lie before the first struct.
    std::uint64_t clock = std::max<std::uint64_t>(clock0, structs[0]->id.clock);
    std::size_t start = structs.find(clock);
    e.var_uint(structs.size() - start);
    e.var_uint(client);
    e.var_uint(clock);
    // The starting clock may fall inside this struct, so only its tail is written. From clock 7, a
    // struct that starts at 5 is written with offset 2. The structs after it are written whole,
    // and the reader gets their clocks by adding up lengths.
    write_item(e, doc, *structs[start], clock - structs[start]->id.clock);
    structs.each_from(start + 1, [&](const Item* it) {
      write_item(e, doc, *it, 0);
      return true;
    });
  }
}

}  // namespace

// Structs come first and the delete set second, as decode_into expects.
void write_update(Encoder& e, const DocState& doc, const std::unordered_map<std::uint64_t, std::uint64_t>& since,
                  const DeleteSet& ds, bool only_listed) {
  write_structs(e, doc, since, only_listed);
  write_delete_set(e, ds);
}

// Writes the structs newer than since, but always the full delete set. An empty since gives the
// whole document.
Bytes encode_document(const DocState& doc, const std::unordered_map<std::uint64_t, std::uint64_t>& since) {
  // The whole document is sized once, from its last encoding or a guess per
  // struct; a difference may be small and grows as it goes.
  const StructStore& store = doc.store;
  std::size_t guess = 0;
  if (since.empty()) {
    guess = doc.encoded_size_hint;
    if (guess == 0) store.each([&](ClientIx, const StructList& l) { guess += 16 * l.size(); });
    // Leaves room for growth since the last encoding: a hint of 8000 reserves 9064 bytes.
    guess += guess / 8 + 64;
  }
  Encoder e(guess);
  write_structs(e, doc, since, false);
  // the delete set straight from each list's kept runs, highest client first
  std::vector<std::pair<std::uint64_t, const std::vector<std::pair<std::uint64_t, std::uint64_t>>*>> runs;
  // Collects pointers to the lists' own runs instead of copying them, so the store must not change
  // until they are written.
  store.each([&](ClientIx ix, const StructList& l) {
    if (const auto& r = l.deleted_runs(); !r.empty()) runs.emplace_back(store.client_id(ix), &r);
  });
  std::sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  e.var_uint(runs.size());
  for (const auto& [client, r] : runs) {
    e.var_uint(client);
    e.var_uint(r->size());
    for (auto [clock, len] : *r) {
      e.var_uint(clock);
      e.var_uint(len);
    }
  }
  // Only a whole encoding sets the hint, since the size of a difference says little about the
  // document.
  if (since.empty()) doc.encoded_size_hint = e.size();
  Bytes out = e.take();
  // Slack is tolerated up to a quarter of the size plus 4096 bytes: 40000 bytes of output may keep
  // 14096 spare before the copy into a smaller buffer is made.
  if (out.capacity() - out.size() > out.size() / 4 + 4096) out.shrink_to_fit();  // a guess far off
  return out;
}

DeleteSet delete_set_from_store(const StructStore& store) {
  DeleteSet ds;
  store.each([&](ClientIx client, const StructList& structs) {
    // Keyed by the client's id and not by its index, which has meaning only within this store's
    // table. The runs are copied, so the result does not depend on the store afterwards.
    if (const auto& runs = structs.deleted_runs(); !runs.empty()) ds.emplace(store.client_id(client), runs);
  });
  return ds;
}

}  // namespace tarvel::crdt::detail
