#pragma once
// What the media cards (audio, video) share as board elements and placement tools: the card's
// behaviour, that of the click targets beside it, and the placement tool's answer to input.

#include <functional>
#include <memory>
#include <string_view>

#include "tarvel/core/element_behavior.hpp"
#include "tarvel/core/tools/tool_handler.hpp"

namespace tarvel::plugin_audio_element {

// Corners only, proportions kept, the element of the one component `key` (a literal).
std::shared_ptr<const core::ElementBehavior> media_card_behavior(std::string_view key);
// Upright in world space, never picked or dragged.
std::shared_ptr<const core::ElementBehavior> media_hit_target_behavior();

// "Escape" returns to "select"; a primary press places at the pointer when `ready`, else it is
// only consumed; anything else passes.
core::ToolResponse media_tool_input(core::ToolContext& ctx, const core::ToolInputEvent& event, bool ready,
                                    const std::function<core::ToolResponse(float x, float y)>& place);

}  // namespace tarvel::plugin_audio_element
