#pragma once
// A press on an element that nothing else claims: how the selection changes,
// whether a move is armed, the cursor and the "selection" events.

#include "tarvel/core/tools/input.hpp"
#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/ecs/entity.hpp"
#include "tarvel/renderer/tools/select_state.hpp"

namespace tarvel::renderer::tools {

// Every outcome leaves the response consumed.
void select_click_element(core::ToolResponse& response, core::ToolContext& ctx, SelectState& select,
                          const core::KeyModifiers& modifiers, float x, float y, Entity e);

}  // namespace tarvel::renderer::tools
