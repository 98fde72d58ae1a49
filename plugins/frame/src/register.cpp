/*
 * Adds the frame plugin's descriptor and world system to a plugin set, and its tool on request,
 * each handed over as a new owned object.
 */
#include "tarvel/plugins/frame/register.hpp"

#include "tarvel/plugins/frame/descriptor.hpp"
#include "tarvel/plugins/frame/system.hpp"
#include "tarvel/plugins/frame/tool.hpp"

namespace tarvel::plugin_frame {

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return make_frame_descriptor(); }

std::unique_ptr<core::systems::WorldSystem> make_frame_system() { return std::make_unique<FrameWorldSystem>(); }

std::unique_ptr<core::ToolHandler> make_tool() { return std::make_unique<FrameTool>(); }

void register_frame(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin(set, make_descriptor());
  scene::push_world_system(set, make_frame_system());
  // A set made without tools still gets the system that maintains titles and membership.
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_frame
