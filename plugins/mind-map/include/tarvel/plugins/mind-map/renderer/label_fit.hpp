#pragma once
// Fitting a node to its label: the node widens and narrows with its text
// within 60 to 360 times its scale, and its height follows the text's.

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/text-element/font_loader.hpp"
#include "tarvel/utils/text/segmenter.hpp"

namespace tarvel::plugin_mind_map {

// The label's plain text into the node's title when they differ.
void sync_mindmap_title(core::World& world, core::Entity e);
// The width fit with the world's fonts (the height fit alone without them), then the frame.
void refresh_mindmap_label(core::World& world, core::Entity e, utils::text::Segmenter& segmenter);
// Measures the label unwrapped at the widest box, sizes the node to it, lays it out again and fits the height.
void fit_mindmap_label_width(core::World& world, core::Entity e, plugin_text_element::FontStore& fonts,
                             utils::text::Segmenter& segmenter);
// The width fit that the board makes of itself (a peer's new title, the font that came after the
// title was typed): what it changes of the node is an edit of its own, committed as a typed one
// is, so the document holds the node the running program shows. A fit while an edit of the node
// waits joins that edit instead; a fit in answer to an undo or redo is none.
void fit_mindmap_label_as_edit(core::World& world, core::Entity e, plugin_text_element::FontStore& fonts,
                               utils::text::Segmenter& segmenter);
// The node's height from the label's laid-out content.
void fit_mindmap_label_height(core::World& world, core::Entity e);

}  // namespace tarvel::plugin_mind_map
