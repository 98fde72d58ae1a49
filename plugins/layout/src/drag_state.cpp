/*
 * Keeps the layout drag in the tool state under a single key, where reader and writer must agree
 * on LayoutDrag as the type.
 */
#include "tarvel/plugins/layout/drag_state.hpp"

#include <string>

#include "tarvel/core/tools/tool_state.hpp"

namespace tarvel::plugin_layout {

const LayoutDrag* layout_drag_state(const core::ToolState& state) { return state.named<LayoutDrag>(kLayoutDragState); }

void set_layout_drag_state(core::ToolState& state, LayoutDrag drag) {
  (void)state.named_state_insert(std::string(kLayoutDragState), std::any(std::move(drag)));
}

}  // namespace tarvel::plugin_layout
