#pragma once
// Per-frame placement of a mind map's local entities: connector geometry
// from the nodes (live drag previews included), collapse badges beside their
// nodes, and no link decorations on hidden labels.

#include "tarvel/core/world.hpp"

namespace tarvel::core {
class ToolState;
}

namespace tarvel::plugin_mind_map {

// The camera zoom when above 0.0001, else 1 (NaN and no camera too).
float mindmap_zoom(const core::World& world);
// Size of a collapse toggle in world units: 7 to 18 screen pixels.
float mindmap_toggle_size(float zoom);

// A hidden node's connector loses its box; every other one takes its geometry and box anew
// where they changed.
void update_mindmap_connectors(core::World& world, const core::ToolState* preview);
// Each badge beside its node toward its side, scaled with the toggle size; a badge whose node
// is gone is despawned.
void place_collapse_badges(core::World& world, const core::ToolState* preview);
// The link decorations of hidden nodes' labels are despawned.
void drop_hidden_label_links(core::World& world);
// The entities one label's TextBoxLinks lists are despawned and the lists emptied.
void drop_label_links(core::World& world, core::Entity e);

}  // namespace tarvel::plugin_mind_map
