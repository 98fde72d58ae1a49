#pragma once
// The move snapping of the drag step: the other elements' edges, centres and
// equal spacings, recomputed at most every 16 ms.

#include <vector>

#include "tarvel/core/tools/overlay_item.hpp"
#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/renderer/tools/select_state.hpp"

namespace tarvel::renderer::tools {

// Updates the four snap fields and `last_snap_ms` when it recomputes, and
// answers this step's guide lines (none between recomputations).
std::vector<core::OverlayItem> select_move_snapping(core::ToolContext& ctx, SelectState& select, float dx, float dy,
                                                    double now_ms);

}  // namespace tarvel::renderer::tools
