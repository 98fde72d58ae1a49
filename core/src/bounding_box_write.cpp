/*
 * Writes a bounding box only when the entity has none or holds a different one.
 */
#include "tarvel/core/bounding_box_write.hpp"

namespace tarvel::core {

void set_bounding_box_if_changed(World& world, Entity e, const BoundingBox& box) {
  if (const auto* now = world.get<BoundingBox>(e); now != nullptr && *now == box) return;
  (void)world.insert(e, box);
}

}  // namespace tarvel::core
