#pragma once
// A node's frame: the rounded rectangle, the light tint of its branch colour
// and the stroke the shape renderer draws, kept in line with the node.

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/mind-map/components.hpp"

namespace tarvel::plugin_mind_map {

// The node's effective font size (18 without a node) and its scale.
float mindmap_font_size(const core::World& world, core::Entity e);
float mindmap_node_scale(const core::World& world, core::Entity e);

float mindmap_corner_radius(MindMapNodeShape shape, float width, float height, float scale);

// Geometry, fill, stroke and box, each written only when it differs.
void sync_mindmap_node_shape(core::World& world, core::Entity e);

}  // namespace tarvel::plugin_mind_map
