/*
 * Puts a new eraser tool into the plugin set when tools are asked for; otherwise the set stays
 * untouched.
 */
#include "tarvel/plugins/eraser/register.hpp"

#include "tarvel/plugins/eraser/eraser_tool.hpp"

namespace tarvel::plugin_eraser {

std::unique_ptr<core::ToolHandler> make_tool() { return std::make_unique<EraserTool>(); }

void register_eraser(scene::PluginSet& set, scene::Tools tools) {
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_eraser
