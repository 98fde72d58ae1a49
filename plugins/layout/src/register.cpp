/*
 * Hands the layout descriptor, world system and tool to a plugin set. The descriptor and the
 * system are registered in either case, while the tool is added only when the caller asks for
 * tools, so a set can do layout without interactive dragging.
 */
#include "tarvel/plugins/layout/register.hpp"

#include "tarvel/plugins/layout/descriptor.hpp"
#include "tarvel/plugins/layout/system.hpp"
#include "tarvel/plugins/layout/tool.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_layout {

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return make_layout_descriptor(); }

std::unique_ptr<core::systems::WorldSystem> make_layout_system() { return std::make_unique<LayoutSystem>(); }

std::unique_ptr<core::ToolHandler> make_tool() { return std::make_unique<LayoutTool>(); }

void register_layout(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin(set, make_descriptor());
  scene::push_world_system(set, make_layout_system());
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_layout
