#pragma once
// What a press of the select tool means: the tests run in a fixed order and
// the first that applies arms the state that the moves and the release go on
// with (handles, text, element handles, links, plugin drags, click actions,
// elements, a move inside the selection, a marquee).

#include "tarvel/core/tools/input.hpp"
#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/renderer/tools/select_state.hpp"

namespace tarvel::renderer::tools {

class SelectTool;

core::ToolResponse select_pointer_down(const SelectTool& tool, core::ToolContext& ctx, SelectState& select,
                                       const core::PointerDown& event);

// A handle id's high byte names its cursor variant: 0x01 sideways, 0x02 up and down.
core::Cursor element_handle_cursor(std::uint32_t handle_id, std::uint32_t flags);

}  // namespace tarvel::renderer::tools
