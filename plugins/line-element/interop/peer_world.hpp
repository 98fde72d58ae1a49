#pragma once
// Test helpers of the connector interop tests: a yjs peer's commit applied to
// one of our worlds as a remote update is, and the board of two boxes with a
// connector bound between them.

#include <gtest/gtest.h>

#include <cstdint>

#include "tarvel/utils/json.hpp"

#include "board_peer.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/world.hpp"

namespace board_peer {

// The peer commits `ops`; our document, mirror and world take it as a remote update.
inline void apply_peer_ops(YjsDoc& peer, OurPeer& ours, tarvel::core::World& world,
                           const tarvel::core::ComponentRegistry& registry, const json& ops) {
  const Bytes update = peer.commit(ops);
  ASSERT_FALSE(update.empty());
  receive_into_world(ours, world, registry, update);
}

// Boxes 100 × 50 at (-100, 0) and (200, 0), and a straight connector from the
// first's right side to the second's left side.
inline json bound_pair_spawns(std::uint64_t left, std::uint64_t right, std::uint64_t line) {
  const json bounds{{"type", "bounds"}, {"min", {-50, -25}}, {"max", {50, 25}}};
  return json::array(
      {json{{"op", "spawn"}, {"entity", left}, {"components", {{{"type", "transform"}, {"position", {-100, 0}}}, bounds}}},
       json{{"op", "spawn"}, {"entity", right}, {"components", {{{"type", "transform"}, {"position", {200, 0}}}, bounds}}},
       json{{"op", "spawn"},
            {"entity", line},
            {"components",
             {{{"type", "line"}, {"startX", -50}, {"startY", 0}, {"endX", 150}, {"endY", 0}},
              {{"type", "transform"}},
              {{"type", "line.binding"},
               {"start", {{"target", left}, {"anchor", "autoCenter"}, {"side", "right"}}},
               {"end", {{"target", right}, {"anchor", "autoCenter"}, {"side", "left"}}}}}}}});
}

}  // namespace board_peer
