#include "tarvel/plugins/frame/register.hpp"

#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_frame {

std::unique_ptr<scene::PluginDescriptor> make_descriptor() {
  return std::make_unique<scene::IdDescriptor>(kPluginId);
}

std::unique_ptr<core::systems::WorldSystem> make_frame_system() {
  return std::make_unique<scene::EmptyWorldSystem>("frame_system");
}

std::unique_ptr<core::ToolHandler> make_tool() {
  return std::make_unique<scene::OptionTool>(
      scene::ToolSpec{"frame", "", std::string_view("KeyF"), {"size"}});
}

void register_frame(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin(set, make_descriptor());
  scene::push_world_system(set, make_frame_system());
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_frame
