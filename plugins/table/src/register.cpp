/*
 * Supplies the table plugin's pieces and adds them to a PluginSet. The descriptor and the
 * hover-button system always go in, the tool only when the caller passes Tools::with. Each factory
 * makes a fresh object and hands over its ownership.
 */
#include "tarvel/plugins/table/register.hpp"

#include "tarvel/plugins/table/descriptor.hpp"
#include "tarvel/plugins/table/hover_buttons.hpp"
#include "tarvel/plugins/table/tool.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_table {

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return make_table_descriptor(); }

std::unique_ptr<core::systems::WorldSystem> make_table_hover_buttons() { return std::make_unique<TableHoverButtons>(); }

std::unique_ptr<core::ToolHandler> make_tool() { return std::make_unique<TableTool>(); }

void register_table(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin(set, make_descriptor());
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
  scene::push_world_system(set, make_table_hover_buttons());
}

}  // namespace tarvel::plugin_table
