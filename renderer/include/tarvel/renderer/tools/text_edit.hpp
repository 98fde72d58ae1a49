#pragma once
// Entering and leaving inline text editing from the select tool, and the
// "textScroll" click action of text elements' scroll controls.

#include "tarvel/core/components/click_action.hpp"
#include "tarvel/core/tools/tool_handler.hpp"

namespace tarvel::renderer::tools {

// A double click: edits the element being edited, else a text child under
// the pointer, else a top-level element with text.
void begin_text_edit_at_pointer(core::ToolResponse& response, core::ToolContext& ctx);

// Ends the active editor only (and its text children), recording it in the ended-edit list.
void select_end_text_edit(core::ToolContext& ctx);

// True for "textScroll", applied or not; any other action is the caller's.
bool apply_text_scroll_action(core::World& world, const core::ClickAction& action);

}  // namespace tarvel::renderer::tools
