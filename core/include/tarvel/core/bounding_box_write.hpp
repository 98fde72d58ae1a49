#pragma once
// An upkeep write of an entity's box that leaves an equal box alone.

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::core {

// Replaces the BoundingBox only when one of its four numbers differs; nothing for a dead entity.
void set_bounding_box_if_changed(World& world, Entity e, const BoundingBox& box);

}  // namespace tarvel::core
