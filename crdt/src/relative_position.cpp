/*
 * Converts between a numeric index in a shared list and a position that survives concurrent edits,
 * because it names a unit by client and clock instead of counting. Creating one walks the list
 * from its start to the unit at the index; resolving one finds that unit in the store and sums the
 * live lengths to its left. Where no unit can serve as anchor, the position names just the type
 * and resolves to its start or end by the sign of assoc. The encoder and decoder carry the same
 * three forms as tags 0, 1 and 2.
 */
#include "tarvel/crdt/relative_position.hpp"

#include "access.hpp"
#include "store.hpp"

namespace tarvel::crdt {

namespace {

using detail::Access;
using detail::Branch;
using detail::Id;
using detail::Item;

// A ClientIx means something only within its own document, so it is mapped back to the 64-bit
// client id here.
ItemId wire_id(const detail::ClientTable& clients, const Item* t, std::uint64_t offset) {
  return ItemId{clients.id(t->id.client), t->id.clock + offset};
}

RelativePosition scoped(const Branch* b, std::optional<ItemId> item, std::int32_t assoc) {
  RelativePosition p;
  p.item = item;
  p.assoc = assoc;
  // An item is enough on its own: resolving reads the type from the item's parent.
  if (item) return p;
  if (b->item) p.type_item = wire_id(*b->clients, b->item, 0);
  else p.root_name = b->root_name();
  return p;
}

}  // namespace

RelativePosition relative_position_from_index(const ReadTxn&, const TypeRef& type, std::uint32_t index,
                                              std::int32_t assoc) {
  const Branch* b = Access::branch(type);
  const detail::ClientTable& clients = *b->clients;
  std::uint64_t i = index;
  // A negative assoc anchors to the unit before the index. With items of lengths 3 and 3, index 5
  // becomes i = 4, then 1 in the second item; resolving gives 1 + 1 + 3 = 5.
  if (assoc < 0) {
    if (i == 0) return scoped(b, std::nullopt, assoc);
    --i;
  }
  for (const Item* t = b->start; t; t = t->right) {
    if (!t->deleted && t->countable()) {
      if (t->length() > i) return scoped(b, wire_id(clients, t, i), assoc);
      i -= t->length();
    }
    // An index past the end anchors to the last item's final unit, even if that item is deleted or
    // not countable.
    if (!t->right && assoc < 0) return scoped(b, wire_id(clients, t, t->length() - 1), assoc);
  }
  return scoped(b, std::nullopt, assoc);
}

RelativePosition relative_position_of_type(const TypeRef& type, std::int32_t assoc) {
  return scoped(Access::branch(type), std::nullopt, assoc);
}

Bytes encode_relative_position(const RelativePosition& pos) {
  detail::Encoder e;
  if (pos.item) {
    e.var_uint(0);
    e.var_uint(pos.item->client);
    e.var_uint(pos.item->clock);
  } else if (pos.root_name) {
    e.u8(1);
    e.var_string(*pos.root_name);
  } else if (pos.type_item) {
    e.u8(2);
    e.var_uint(pos.type_item->client);
    e.var_uint(pos.type_item->clock);
  } else {
    return {};  // no such position is ever created
  }
  // Widened first, since negating INT32_MIN would overflow 32 bits.
  std::int64_t a = pos.assoc;
  e.var_int(static_cast<std::uint64_t>(a < 0 ? -a : a), a < 0);
  return e.take();
}

std::expected<RelativePosition, UpdateError> decode_relative_position(std::span<const std::uint8_t> bytes) {
  using Code = UpdateError::Code;
  detail::Decoder d(bytes.data(), bytes.size());
  RelativePosition p;
  std::uint64_t tag = d.var_uint();
  if (!d.failed) {
    if (tag == 0 || tag == 2) {
      std::uint64_t client = d.var_uint();
      std::uint64_t clock = d.var_uint();
      (tag == 0 ? p.item : p.type_item) = ItemId{client, clock};
    } else if (tag == 1) {
      p.root_name = std::string(d.var_string());
    } else {
      return std::unexpected(UpdateError{Code::Malformed, "unknown relative position kind"});
    }
  }
  // The association may be absent; p.assoc then keeps its initial value.
  if (!d.failed && !d.done()) {
    double a = d.var_int();
    // Checked before the cast, which is undefined for a double outside the target's range.
    if (!d.failed && (a < INT32_MIN || a > INT32_MAX))
      return std::unexpected(UpdateError{Code::Malformed, "association out of range"});
    p.assoc = static_cast<std::int32_t>(a);
  }
  if (d.failed)
    return std::unexpected(UpdateError{d.out_of_range || d.bad_text ? Code::Malformed : Code::Truncated, "relative position ends early"});
  if (!d.done()) return std::unexpected(UpdateError{Code::TrailingBytes, "bytes after the relative position"});
  return p;
}

std::optional<AbsolutePosition> resolve_relative_position(const ReadTxn& txn, const RelativePosition& pos,
                                                          bool follow_redone) {
  auto& doc = Access::state(txn.doc());
  auto& store = doc.store;
  Branch* type = nullptr;
  std::uint64_t index = 0;
  if (pos.item) {
    auto client = store.clients.find(pos.item->client);
    // state is the first clock not yet held, so a clock equal to it is still unknown here.
    if (!client || store.state(*client) <= pos.item->clock) return std::nullopt;
    auto [right, diff] = detail::resolve_item(doc, {*client, pos.item->clock}, follow_redone);
    if (right->is_gc() || !right->parent) return std::nullopt;
    type = right->parent;
    // Inside a deleted type the index stays 0.
    if (!type->item || !type->item->deleted) {
      // A deleted anchor adds no offset, so the position collapses to where its item stood.
      index = (right->deleted || !right->countable()) ? 0 : diff + (pos.assoc >= 0 ? 0 : 1);
      for (const Item* n = right->left; n; n = n->left)
        if (!n->deleted && n->countable()) index += n->length();
    }
  } else {
    if (pos.root_name) {
      auto it = doc.roots.find(*pos.root_name);
      if (it == doc.roots.end()) return std::nullopt;
      type = it->second;
    } else if (pos.type_item) {
      auto client = store.clients.find(pos.type_item->client);
      if (!client || store.state(*client) <= pos.type_item->clock) return std::nullopt;
      auto [item, diff] = detail::resolve_item(doc, {*client, pos.type_item->clock}, follow_redone);
      type = item->is_gc() ? nullptr : item->content.type_or_null();
      if (!type) return std::nullopt;
    } else {
      return std::nullopt;
    }
    index = pos.assoc >= 0 ? type->length : 0;
  }
  return AbsolutePosition{TypeRef(type), static_cast<std::uint32_t>(index), pos.assoc};
}

}  // namespace tarvel::crdt
