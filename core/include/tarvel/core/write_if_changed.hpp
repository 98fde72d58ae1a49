#pragma once
// Upkeep writes of an entity's placement and stacking that leave an equal value alone, so a
// still element makes no change records (the box's own write is in bounding_box_write.hpp).

#include "tarvel/core/bounding_box_write.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::core {

// Each replaces the component only when it is missing or one of its values differs (exact
// comparison); nothing for a dead entity.
void set_transform_if_changed(World& world, Entity e, const Transform& transform);
void set_z_index_if_changed(World& world, Entity e, const ZIndex& z);

}  // namespace tarvel::core
