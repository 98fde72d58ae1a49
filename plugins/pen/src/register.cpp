/*
 * Adds a newly made pen tool to a plugin set, but only when the caller asks for tools.
 */
#include "tarvel/plugins/pen/register.hpp"

#include "tarvel/plugins/pen/pen_tool.hpp"

namespace tarvel::plugin_pen {

std::unique_ptr<core::ToolHandler> make_tool() { return std::make_unique<PenTool>(); }

void register_pen(scene::PluginSet& set, scene::Tools tools) {
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_pen
