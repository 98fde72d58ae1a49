/*
 * Writes components only when they differ from what the entity holds, so equal values cause no
 * insert.
 */
#include "tarvel/core/transform_write.hpp"

namespace tarvel::core {

void set_transform_if_changed(World& world, Entity e, const Transform& t) {
  if (const auto* now = world.get<Transform>(e); now != nullptr && *now == t) return;
  (void)world.insert(e, t);
}

void set_z_index_if_changed(World& world, Entity e, std::int32_t z) {
  // The layer is compared too: the same z in another layer is rewritten to the normal layer.
  const ZIndex wanted{z, kNormalLayer};
  if (const auto* now = world.get<ZIndex>(e); now != nullptr && *now == wanted) return;
  (void)world.insert(e, wanted);
}

}  // namespace tarvel::core
