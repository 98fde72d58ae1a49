#pragma once
// The two element-behaviour entries of shapes: one for shapes with inline
// text, one for shapes whose text is suppressed.

#include <optional>

#include "tarvel/core/element_behavior.hpp"
#include "tarvel/plugins/text/behavior.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::plugin_shape {

// No SuppressInlineText, a TextBoxContent and a Geometry.
bool shape_inline_text_matcher(const core::World& world, core::Entity e);
// A Geometry and a SuppressInlineText.
bool shape_suppressed_text_matcher(const core::World& world, core::Entity e);

// The Geometry's local bounds (the box without one) scaled, moved and turned
// by the transform.
core::OrientedFrame shape_selection_frame(const core::Transform& wt, const core::BoundingBox& box,
                                          const core::World& world, core::Entity e);

// Puts the suppressed-text entry, then the inline-text entry, at the front;
// `now_ms` times the caret blink of inline text edits.
void register_shape_behaviors(scene::PluginSet& set,
                              plugin_text::TextClock now_ms = &plugin_text::text_system_now_ms);

}  // namespace tarvel::plugin_shape
