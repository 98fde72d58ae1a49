#pragma once
// What lies under the pointer, kept as a world resource: written by the host's
// input handling and the tools, read by the frame loop (entity only).

#include <optional>

#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {

class World;

struct PointerTarget {
  std::optional<ecs::Entity> entity;  // none: nothing under the pointer
  float x = 0.0f;                     // world position
  float y = 0.0f;
  float zoom = 1.0f;
};

// The world's record, inserted empty when missing.
PointerTarget& pointer_target_mut(World& world);
const PointerTarget* pointer_target(const World& world);

}  // namespace tarvel::core
