/*
 * Puts the flip card into a plugin set: descriptor and renderer go in together, while the tool is
 * added only for Tools::with, so a set without tools can still patch and draw cards.
 */
#include "tarvel/plugins/flip-card/register.hpp"

#include "tarvel/plugins/flip-card/descriptor.hpp"
#include "tarvel/plugins/flip-card/render_plugin.hpp"
#include "tarvel/plugins/flip-card/tool.hpp"

namespace tarvel::plugin_flip_card {

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return make_flip_card_descriptor(); }

std::unique_ptr<scene::RenderPlugin> make_render_plugin() { return std::make_unique<FlipCardRenderer>(); }

std::unique_ptr<core::ToolHandler> make_tool() { return std::make_unique<FlipCardTool>(); }

void register_flip_card(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_flip_card
