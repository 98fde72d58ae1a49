#pragma once
// A node's label: a rich text box on the node entity itself, sized from the
// node box, centred, in the node's one font size, holding its title.

#include "tarvel/core/world.hpp"

namespace tarvel::plugin_mind_map {

// Set when a node's label box is first made; removed once its first height was dealt with.
struct MindMapInitialHeightValidation {
  static constexpr const char* component_name = "tarvel_plugin_mind_map::renderer::MindMapInitialHeightValidation";
};

// Creates the label box or brings it in line with the node; an unchanged node
// leaves the box untouched. A box being edited keeps its text.
void sync_mindmap_label_box(core::World& world, core::Entity e);

}  // namespace tarvel::plugin_mind_map
