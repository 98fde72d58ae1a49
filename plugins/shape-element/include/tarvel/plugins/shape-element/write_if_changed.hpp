#pragma once
// Upkeep writes of a shape's fill and stroke that leave an equal value alone,
// so a still element makes no change records.

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/shape-element/components.hpp"

namespace tarvel::plugin_shape_element {

// Each replaces the component only when the new value differs; a dead entity is left alone.
void set_fill_if_changed(core::World& world, core::Entity e, const Fill& fill);
void set_stroke_if_changed(core::World& world, core::Entity e, const Stroke& stroke);
// A replaced Geometry is recorded as changed, as every Geometry insert is.
void set_geometry_if_changed(core::World& world, core::Entity e, const Geometry& geometry);
void set_shadow_if_changed(core::World& world, core::Entity e, const Shadow& shadow);

}  // namespace tarvel::plugin_shape_element
