#pragma once
// A card's shown face made of local children: background, image, text box, flip button with
// its label and hit target, and a preload of the hidden face's picture. Every write is
// compare-then-write, so rebuilding a steady card records no change.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/flip-card/components.hpp"

namespace tarvel::plugin_flip_card {

inline constexpr std::string_view kFlipLabel = "\u21bb  \u041f\u0435\u0440\u0435\u0432\u0435\u0440\u043d\u0443\u0442\u044c";

struct OwnedKey {
  core::Entity owner;
  std::uint8_t role = 0;
  friend bool operator==(const OwnedKey&, const OwnedKey&) = default;
};
struct OwnedKeyHash {
  std::size_t operator()(const OwnedKey& k) const noexcept {
    return std::hash<std::uint64_t>{}(k.owner.to_bits() * 8 + k.role);
  }
};
using OwnedChildren = std::unordered_map<OwnedKey, core::Entity, OwnedKeyHash>;

using FaceColour = std::array<float, 4>;
FaceColour parse_flip_card_colour(std::string_view text);

OwnedChildren collect_flip_card_owned(const core::World& world);

// Lays a text-box child out at once (the renderer, which has fonts); empty: layout waits.
using LayOut = std::function<void(core::World&, core::Entity)>;

void build_flip_card_faces(core::World& world, core::Entity card, const FlipCard& snapshot, std::uint8_t shown_side,
                           float squash_x, float squash_y, OwnedChildren& owned, const LayOut& lay_out = {});

}  // namespace tarvel::plugin_flip_card
