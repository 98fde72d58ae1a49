#pragma once
// One step of a running move, resize or rotation: the pointer's travel since
// the press becomes preview transforms (worked out afresh from the drag-start
// snapshot), moves snap to the other elements, and the chrome follows.

#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/renderer/tools/select_state.hpp"

namespace tarvel::renderer::tools {

// Least time between two recomputations of the move snapping.
inline constexpr double kSnapIntervalMs = 16.0;

// `now_ms` paces the move snapping. The caller stores `select` afterwards.
void select_pointer_move(core::ToolContext& ctx, SelectState& select, double now_ms);

}  // namespace tarvel::renderer::tools
