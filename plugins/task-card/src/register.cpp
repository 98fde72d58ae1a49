/*
 * Supplies the task card's descriptor, renderer and tool through factory functions, and adds them
 * to a plugin set in one call.
 */
#include "tarvel/plugins/task-card/register.hpp"

#include "tarvel/plugins/task-card/descriptor.hpp"
#include "tarvel/plugins/task-card/render_plugin.hpp"
#include "tarvel/plugins/task-card/tool.hpp"

namespace tarvel::plugin_task_card {

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return make_task_card_descriptor(); }

std::unique_ptr<scene::RenderPlugin> make_render_plugin() { return std::make_unique<TaskCardRenderPlugin>(); }

std::unique_ptr<core::ToolHandler> make_tool() { return std::make_unique<TaskCardTool>(); }

void register_task_card(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
  // The tool is built and pushed only when the caller asks for tools; descriptor and renderer are
  // registered either way.
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_task_card
