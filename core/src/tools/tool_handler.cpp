/*
 * Default tool behaviour: updates return an empty response, options are ignored, and the cursor is
 * a crosshair while the tool is active.
 */
#include "tarvel/core/tools/tool_handler.hpp"

namespace tarvel::core {

ToolResponse ToolHandler::update(ToolContext&) { return tool_response_empty(); }
void ToolHandler::activate(ToolContext& ctx) { ctx.state.set_cursor(Cursor::named(CursorKind::crosshair)); }
void ToolHandler::deactivate(ToolContext& ctx) { ctx.state.set_cursor(Cursor::named(CursorKind::default_)); }
void ToolHandler::apply_options(const nlohmann::json&) {}

}  // namespace tarvel::core
