#include "tarvel/plugins/eraser/register.hpp"

#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_eraser {

std::unique_ptr<core::ToolHandler> make_tool() {
  return std::make_unique<scene::OptionTool>(
      scene::ToolSpec{"eraser", "eraser", std::string_view("KeyE"), {}});
}

void register_eraser(scene::PluginSet& set, scene::Tools tools) {
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_eraser
