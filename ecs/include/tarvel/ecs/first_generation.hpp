#pragma once
// Where the generations that the store hands out begin. Starting at 2^21
// puts the entity bits of every entity the store makes at 2^53 or above: past
// every integer a 64-bit float holds exactly, so a caller that keeps ids of
// its own below 2^53 can tell one of them from entity bits by its value alone.

#include <cstdint>

namespace tarvel::ecs {

inline constexpr std::uint32_t kFirstGeneration = std::uint32_t{1} << 21;
// The smallest entity bits of an entity the store makes: generation
// kFirstGeneration, index 0.
inline constexpr std::uint64_t kFirstEntityBits = std::uint64_t{kFirstGeneration} << 32;

}  // namespace tarvel::ecs
