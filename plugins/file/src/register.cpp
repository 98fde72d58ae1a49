#include "tarvel/plugins/file/register.hpp"

#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_file {

std::unique_ptr<scene::PluginDescriptor> make_descriptor() {
  return std::make_unique<scene::IdDescriptor>(kPluginId);
}

std::unique_ptr<core::systems::WorldSystem> make_file_system() {
  return std::make_unique<scene::EmptyWorldSystem>("file_system");
}

std::unique_ptr<core::ToolHandler> make_tool() {
  return std::make_unique<scene::OptionTool>(
      scene::ToolSpec{"file", "file", std::nullopt, {"width"}}, "{\"height\":140,\"width\":120}");
}

void register_file(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin(set, make_descriptor());
  scene::push_world_system(set, make_file_system());
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_file
