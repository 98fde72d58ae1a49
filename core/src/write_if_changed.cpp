/*
 * Writes a component only when it differs from the one the entity holds; dead entities are passed
 * over.
 */
#include "tarvel/core/write_if_changed.hpp"

namespace tarvel::core {
namespace {

template <class T>
void write_if_changed(World& world, Entity e, const T& value) {
  if (!world.alive(e)) return;
  // A missing component reads as null and goes on to the insert.
  if (const auto* now = world.get<T>(e); now != nullptr && *now == value) return;
  (void)world.insert(e, value);
}

}  // namespace

void set_transform_if_changed(World& world, Entity e, const Transform& transform) {
  write_if_changed(world, e, transform);
}

void set_z_index_if_changed(World& world, Entity e, const ZIndex& z) { write_if_changed(world, e, z); }

}  // namespace tarvel::core
