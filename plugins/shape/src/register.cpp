#include "tarvel/plugins/shape/register.hpp"

#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_shape {

std::unique_ptr<scene::PluginDescriptor> make_descriptor() {
  return std::make_unique<scene::IdDescriptor>(kPluginId);
}

std::unique_ptr<core::systems::WorldSystem> make_shape_system() {
  return std::make_unique<scene::EmptyWorldSystem>("shape_system");
}

std::unique_ptr<core::ToolHandler> make_tool() {
  return std::make_unique<scene::OptionTool>(
      scene::ToolSpec{"shape", "shapes", std::nullopt, {"shapeType"}});
}

void register_shape(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin(set, make_descriptor());
  scene::push_world_system(set, make_shape_system());
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_shape
