#pragma once
// The element behaviour of every entity with a TextBoxContent: the editing
// hooks the host and the select tool call, hit testing and sizing.

#include <functional>
#include <memory>

#include "tarvel/core/element_behavior.hpp"
#include "tarvel/core/element_behavior_entries.hpp"

namespace tarvel::plugin_text {

// Milliseconds of the caret blink clock.
using TextClock = std::function<double()>;
double text_system_now_ms();

std::shared_ptr<const core::ElementBehavior> make_text_box_behavior(TextClock now_ms = &text_system_now_ms);
// Matches entities that carry a TextBoxContent.
core::ElementBehaviorEntry text_box_behavior_entry(TextClock now_ms = &text_system_now_ms);

}  // namespace tarvel::plugin_text
