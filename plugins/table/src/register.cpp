#include "tarvel/plugins/table/register.hpp"

#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_table {

std::unique_ptr<scene::PluginDescriptor> make_descriptor() {
  return std::make_unique<scene::IdDescriptor>(kPluginId);
}

std::unique_ptr<core::systems::WorldSystem> make_table_hover_buttons() {
  return std::make_unique<scene::EmptyWorldSystem>("table_hover_buttons");
}

std::unique_ptr<core::ToolHandler> make_tool() {
  return std::make_unique<scene::OptionTool>(
      scene::ToolSpec{"table", "", std::string_view("KeyB"), {"rows", "cols", "spawn"}}, "{\"cols\":3,\"rows\":3}");
}

void register_table(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin(set, make_descriptor());
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
  scene::push_world_system(set, make_table_hover_buttons());
}

}  // namespace tarvel::plugin_table
