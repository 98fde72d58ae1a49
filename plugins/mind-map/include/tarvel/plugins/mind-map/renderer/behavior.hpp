#pragma once
// How a mind-map node answers the select tool and the host: selectable roots
// (and children of manual maps), resizing that turns scale into font size and
// box, moves that flip a branch across its root, and label editing that fits
// the node to its text.

#include <memory>

#include "tarvel/core/element_behavior.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/plugins/text/behavior.hpp"
#include "tarvel/utils/text/segmenter.hpp"

namespace tarvel::plugin_mind_map {

std::shared_ptr<const core::ElementBehavior> make_mindmap_behavior(
    plugin_text::TextClock now_ms = &plugin_text::text_system_now_ms);

// Matches entities with a MindMapNode.
core::ElementBehaviorEntry mindmap_behavior_entry(plugin_text::TextClock now_ms = &plugin_text::text_system_now_ms);

// A root, and any entity without a node, is selectable; a child only when its
// root exists and is laid out by hand.
bool mindmap_is_selectable(const core::World& world, core::Entity e);

// The end of a drag: a resize bakes the scale into font size and box; a move
// across the root of a manual map flips the branch to the other side.
void finish_mindmap_transform(core::World& world, core::Entity e, bool resized,
                              utils::text::Segmenter& segmenter);

}  // namespace tarvel::plugin_mind_map
