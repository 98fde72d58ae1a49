#pragma once
// The descriptor's answers for the select tool and the host: the label refresh
// after another plugin's patch, whether the selection's frame must be rebuilt,
// its handle mode, and whether the plugin keeps the toolbar events of a selection.

#include <cstdint>
#include <span>
#include <string_view>

#include "tarvel/core/world.hpp"
#include "tarvel/utils/text/segmenter.hpp"

namespace tarvel::plugin_mind_map {

// Patches through "text" are the label's own; any other refreshes the labels whose content changed.
void mindmap_after_foreign_props(core::World& world, std::span<const core::Entity> entities,
                                 std::string_view applied_by, utils::text::Segmenter& segmenter);
// A selected node's Transform, box or node changed.
bool mindmap_selection_geometry_changed(const core::World& world, std::span<const core::Entity> selection);
// 1 for one node, 0 for a whole map, 3 for part of one or several maps, 255 with anything else.
std::uint8_t mindmap_selection_handle_mode(const core::World& world, std::span<const core::Entity> selection);
// True unless every selected node is in text editing and unchanged (or no node is selected).
bool mindmap_claims_selection(const core::World& world, std::span<const core::Entity> selection);

}  // namespace tarvel::plugin_mind_map
