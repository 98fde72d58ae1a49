#pragma once
// A local entity of the store: a 32-bit index and a 32-bit generation that is
// never zero for a live entity. Its packed form ("entity bits") is
// generation << 32 | index, so a packed value below 2^32 never names an entity.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarvel::ecs {

class Entity {
 public:
  constexpr Entity() = default;
  constexpr Entity(std::uint32_t index, std::uint32_t generation) : index_(index), generation_(generation) {}

  // Reads entity bits; none when the generation half is zero.
  static constexpr std::optional<Entity> from_bits(std::uint64_t bits) {
    const auto generation = static_cast<std::uint32_t>(bits >> 32);
    if (generation == 0) return std::nullopt;
    return Entity(static_cast<std::uint32_t>(bits), generation);
  }

  constexpr std::uint32_t index() const { return index_; }
  constexpr std::uint32_t generation() const { return generation_; }
  constexpr std::uint64_t to_bits() const {
    return (static_cast<std::uint64_t>(generation_) << 32) | index_;
  }

  // Debug form, e.g. "Entity(5v1)".
  std::string debug_string() const {
    return "Entity(" + std::to_string(index_) + "v" + std::to_string(generation_) + ")";
  }

  friend constexpr bool operator==(Entity, Entity) = default;
  friend constexpr auto operator<=>(Entity a, Entity b) { return a.to_bits() <=> b.to_bits(); }

 private:
  std::uint32_t index_ = 0;
  std::uint32_t generation_ = 0;
};

}  // namespace tarvel::ecs

template <>
struct std::hash<tarvel::ecs::Entity> {
  std::size_t operator()(tarvel::ecs::Entity e) const noexcept { return std::hash<std::uint64_t>{}(e.to_bits()); }
};
