/*
 * Keeps one PointerTarget in the world's resources; the mutable accessor creates a default one
 * when absent, the const accessor only looks.
 */
#include "tarvel/core/tools/pointer_target.hpp"

#include "tarvel/core/world.hpp"

namespace tarvel::core {

PointerTarget& pointer_target_mut(World& world) {
  return world.resources().get_or_insert_with<PointerTarget>([] { return PointerTarget{}; });
}

const PointerTarget* pointer_target(const World& world) { return world.resources().get<PointerTarget>(); }

}  // namespace tarvel::core
