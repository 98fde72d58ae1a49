#pragma once
// Stacking helpers over the core components.

#include <cstdint>

#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {

class World;

// Brings ZIndex's layer in line with the layer markers (overlay wins).
void sync_z_layer(World& world, ecs::Entity e);
// Writes ZOrder only when it differs (an equal value records no change).
void set_z_order(World& world, ecs::Entity e, std::uint32_t value);
// True for a table cell whose group entity is alive.
bool is_table_cell_with_live_group(const World& world, ecs::Entity e);

}  // namespace tarvel::core
