/*
 * Creates the parts of the mind map plugin and adds them to a plugin set: the descriptor with its
 * renderer, the hover system and, on request, the tool. Each factory returns a fresh object owned
 * by the caller, and registration passes that ownership on to the set.
 */
#include "tarvel/plugins/mind-map/register.hpp"

#include "tarvel/plugins/mind-map/descriptor.hpp"
#include "tarvel/plugins/mind-map/hover/hover_system.hpp"
#include "tarvel/plugins/mind-map/renderer/render_plugin.hpp"
#include "tarvel/plugins/mind-map/tool/mindmap_tool.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_mind_map {

std::unique_ptr<scene::PluginDescriptor> make_descriptor() {
  return make_mindmap_descriptor();
}

std::unique_ptr<scene::RenderPlugin> make_render_plugin() { return std::make_unique<MindMapRenderPlugin>(); }

std::unique_ptr<core::systems::WorldSystem> make_mindmap_hover_buttons() {
  return std::make_unique<MindMapHoverSystem>();
}

std::unique_ptr<core::ToolHandler> make_tool() { return std::make_unique<MindMapTool>(); }

void register_mindmap_node(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
  // Only the tool is optional; the descriptor, renderer and hover system are registered in both
  // cases.
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
  scene::push_world_system(set, make_mindmap_hover_buttons());
}

}  // namespace tarvel::plugin_mind_map
