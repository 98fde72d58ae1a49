/*
 * Derives an entity's stacking layer from its marker components and stores its explicit order
 * value. Both setters insert the component when it is missing and otherwise write only a differing
 * value, so repeated calls on an unchanged entity report no change.
 */
#include "tarvel/core/components/z_layer.hpp"

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/components/table_cell_meta.hpp"

namespace tarvel::core {

void sync_z_layer(World& world, ecs::Entity e) {
  // The overlay marker is tested first, so it wins when both are present.
  const std::uint8_t layer = world.has<OverlayLayer>(e) ? kOverlayLayer
                             : world.has<BackLayer>(e)  ? kBackLayer
                                                        : kNormalLayer;
  ZIndex* z = world.get_mut<ZIndex>(e);
  if (z == nullptr) {
    (void)world.insert(e, ZIndex{0, layer});
  } else if (z->layer != layer) {
    // Written in place, so z survives and the change is marked by hand.
    z->layer = layer;
    world.tracker().mark_changed<ZIndex>(e);
  }
}

void set_z_order(World& world, ecs::Entity e, std::uint32_t value) {
  ZOrder* order = world.get_mut<ZOrder>(e);
  if (order == nullptr) {
    (void)world.insert(e, ZOrder{value});
  } else if (order->value != value) {
    order->value = value;
    world.tracker().mark_changed<ZOrder>(e);
  }
}

bool is_table_cell_with_live_group(const World& world, ecs::Entity e) {
  if (!world.has<TableCellMeta>(e)) return false;
  const auto* member = world.get<GroupMember>(e);
  return member != nullptr && world.alive(member->group);
}

}  // namespace tarvel::core
