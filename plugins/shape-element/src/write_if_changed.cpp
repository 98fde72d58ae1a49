/*
 * Compares a component with the one the entity already holds and inserts it only when they differ,
 * so repeating an equal value causes no write to the world.
 */
#include "tarvel/plugins/shape-element/write_if_changed.hpp"

namespace tarvel::plugin_shape_element {

void set_fill_if_changed(core::World& world, core::Entity e, const Fill& fill) {
  // A null result counts as different, so a first value is inserted; the null test must come
  // before the dereference. The insert's result is dropped, so callers don't learn of a failure.
  if (const auto* now = world.get<Fill>(e); now != nullptr && *now == fill) return;
  (void)world.insert(e, fill);
}

void set_stroke_if_changed(core::World& world, core::Entity e, const Stroke& stroke) {
  if (const auto* now = world.get<Stroke>(e); now != nullptr && *now == stroke) return;
  (void)world.insert(e, stroke);
}

void set_geometry_if_changed(core::World& world, core::Entity e, const Geometry& geometry) {
  if (const auto* now = world.get<Geometry>(e); now != nullptr && *now == geometry) return;
  (void)world.insert(e, geometry);
}

void set_shadow_if_changed(core::World& world, core::Entity e, const Shadow& shadow) {
  if (const auto* now = world.get<Shadow>(e); now != nullptr && *now == shadow) return;
  (void)world.insert(e, shadow);
}

}  // namespace tarvel::plugin_shape_element
