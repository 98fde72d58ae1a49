#include "tarvel/plugins/layout/register.hpp"

#include "tarvel/plugins/layout/descriptor.hpp"
#include "tarvel/plugins/layout/system.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_layout {

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return make_layout_descriptor(); }

std::unique_ptr<core::systems::WorldSystem> make_layout_system() { return std::make_unique<LayoutSystem>(); }

// "Tables" brings the tool's behaviour; until then it only keeps its id and shortcut.
std::unique_ptr<core::ToolHandler> make_tool() {
  return std::make_unique<scene::OptionTool>(
      scene::ToolSpec{"layout", "", std::string_view("KeyL"), {}});
}

void register_layout(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin(set, make_descriptor());
  scene::push_world_system(set, make_layout_system());
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_layout
