#pragma once
// Positions in a list type (fragment, element, text) that survive concurrent
// edits: they name an item rather than an index. Encoded as yjs encodes them,
// so the same position always gives the same bytes.
//
//   auto pos = relative_position_from_index(txn, text, 5, 0);   // before char 5
//   Bytes b = encode_relative_position(pos);
//   auto abs = resolve_relative_position(txn, pos);             // index now
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "tarvel/crdt/types.hpp"
#include "tarvel/crdt/update.hpp"

namespace tarvel::crdt {

class ReadTxn;

struct ItemId {
  std::uint64_t client = 0;
  std::uint64_t clock = 0;
  bool operator==(const ItemId&) const = default;
};

// Exactly one of item, root_name and type_item is set. Without an item the
// position is scoped to a type: its end (assoc >= 0) or its start (assoc < 0).
struct RelativePosition {
  std::optional<ItemId> item;           // the character / child it sticks to
  std::optional<std::string> root_name;  // a named root type
  std::optional<ItemId> type_item;       // the item holding a nested type
  std::int32_t assoc = 0;               // >= 0: sticks to the right, < 0: to the left
  bool operator==(const RelativePosition&) const = default;
};

struct AbsolutePosition {
  TypeRef type;
  std::uint32_t index = 0;
  std::int32_t assoc = 0;
};

// A position at an index of a list type (UTF-16 units for text). With
// assoc < 0 it sticks to the item left of the index, otherwise to the one at it.
RelativePosition relative_position_from_index(const ReadTxn& txn, const TypeRef& type, std::uint32_t index,
                                              std::int32_t assoc = 0);
// A position scoped to the type itself (no item): its end, or its start when assoc < 0.
RelativePosition relative_position_of_type(const TypeRef& type, std::int32_t assoc = 0);

Bytes encode_relative_position(const RelativePosition& pos);
std::expected<RelativePosition, UpdateError> decode_relative_position(std::span<const std::uint8_t> bytes);

// The index the position stands at now and the type it lies in; nullopt when
// its item or type is unknown here or collected. With follow_redone a
// position on content an undo manager re-created follows the new content.
std::optional<AbsolutePosition> resolve_relative_position(const ReadTxn& txn, const RelativePosition& pos,
                                                          bool follow_redone = true);

}  // namespace tarvel::crdt
