#pragma once
// Upkeep writes of a shape's outline, fill, stroke and shadow that leave an equal value alone,
// so a still element makes no change records.

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/shape-element/components.hpp"

namespace tarvel::plugin_shape_element {

// Each replaces the component only when the new value differs; a dead entity is left alone.
void set_geometry_if_changed(core::World& world, core::Entity e, const Geometry& geometry);
void set_fill_if_changed(core::World& world, core::Entity e, const Fill& fill);
void set_stroke_if_changed(core::World& world, core::Entity e, const Stroke& stroke);
void set_shadow_if_changed(core::World& world, core::Entity e, const Shadow& shadow);

}  // namespace tarvel::plugin_shape_element
