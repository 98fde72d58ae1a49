#pragma once
// The resize and rotate arms of the drag step; both start from the drag-start
// snapshot and the current pointer, never from the previous step.

#include <cstdint>
#include <vector>

#include "tarvel/core/tools/overlay_item.hpp"
#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/renderer/tools/select_state.hpp"

namespace tarvel::renderer::tools {

// The resize mode of handle h (0 top-left … 7 left, clockwise): corner, top/bottom or left/right.
std::uint8_t resize_kind_of(std::uint8_t h);
// Appends this step's snapping guide to `guides`; clears the move snap state.
void select_resize_step(core::ToolContext& ctx, SelectState& select, std::vector<core::OverlayItem>& guides);
void select_rotate_step(core::ToolContext& ctx, SelectState& select);

}  // namespace tarvel::renderer::tools
