#pragma once
// Upkeep writes of a shape's fill and stroke that leave an equal value alone,
// so a still element makes no change records.

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/shape-element/components.hpp"

namespace tarvel::plugin_shape_element {

// Each replaces the component only when the new value differs; a dead entity is left alone.
void set_fill_if_changed(core::World& world, core::Entity e, const Fill& fill);
void set_stroke_if_changed(core::World& world, core::Entity e, const Stroke& stroke);

}  // namespace tarvel::plugin_shape_element
