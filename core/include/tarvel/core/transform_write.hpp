#pragma once
// Upkeep writes of a derived child's placement and stacking that leave an equal value alone.

#include <cstdint>

#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::core {

// Each replaces the component only when a field differs (a NaN counts as a difference);
// nothing for a dead entity.
void set_transform_if_changed(World& world, Entity e, const Transform& t);
// The ZIndex {z, normal layer}.
void set_z_index_if_changed(World& world, Entity e, std::int32_t z);

}  // namespace tarvel::core
