/*
 * Builds entities as nested maps: the decimal id leads to "alive" and "components", which holds
 * "transform" with its own "alive", "mode" and a "fields" map carrying x. Each write opens a
 * transaction that ends with the method, and full() or since() then encodes the result for another
 * document.
 */
#pragma once
// A peer document that writes entities the way other clients do, and hands
// its changes over as version-1 updates.
#include <cstdint>
#include <string>

#include "tarvel/core/yrs_map/schema.hpp"
#include "tarvel/crdt/doc.hpp"

namespace canonical_fixture {

using tarvel::crdt::Any;
using tarvel::crdt::Bytes;
using tarvel::crdt::Doc;
using tarvel::crdt::MapRef;
using tarvel::crdt::Transaction;

// Ids below 2^32 never reach the world.
inline constexpr std::uint64_t kBase = std::uint64_t{1} << 32;

inline std::string key_of(std::uint64_t id) { return std::to_string(id); }

// The key must be present and hold a map: the lookup is dereferenced unchecked.
inline MapRef child_map(const tarvel::crdt::ReadTxn& txn, const MapRef& map, const std::string& key) {
  return std::get<tarvel::crdt::TypeRef>(*map.get(txn, key)).as_map().value();
}

struct Peer {
  Doc doc{77};
  MapRef meta = doc.get_or_insert_map("meta");
  MapRef entities = doc.get_or_insert_map("entities");

  Transaction txn() { return std::move(doc.try_transact("peer").value()); }

  void spawn(std::uint64_t id, double x) {
    auto t = txn();
    auto e = entities.insert_map(t, key_of(id));
    e.insert(t, "alive", Any(true));
    auto comps = e.insert_map(t, "components");
    auto inst = comps.insert_map(t, "transform");
    inst.insert(t, "alive", Any(true));
    inst.insert(t, "mode", Any("field_lww"));
    inst.insert_map(t, "fields").insert(t, "x", Any(x));
  }
  // Needs an earlier spawn() of the same id, as does kill(); writes x alone, leaving the maps
  // around it in place.
  void set_x(std::uint64_t id, double x) {
    auto t = txn();
    auto comps = child_map(t, child_map(t, entities, key_of(id)), "components");
    child_map(t, child_map(t, comps, "transform"), "fields").insert(t, "x", Any(x));
  }
  // Marks the entity dead but keeps its components in the document.
  void kill(std::uint64_t id) {
    auto t = txn();
    child_map(t, entities, key_of(id)).insert(t, "alive", Any(false));
  }
  Bytes full() const { return doc.encode_diff({}); }
  Bytes since(const Doc& other) const { return doc.encode_diff(other.state_vector()); }
};

}  // namespace canonical_fixture
