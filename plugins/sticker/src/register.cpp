/*
 * Builds the sticker plugin's parts behind their base interfaces and adds them to a plugin set.
 * One tool class serves both tools, its flag choosing the stack form. The descriptor with its
 * renderer and the reaction badge system are added on every call.
 */
#include "tarvel/plugins/sticker/register.hpp"

#include "tarvel/plugins/sticker/descriptor.hpp"
#include "tarvel/plugins/sticker/reaction.hpp"
#include "tarvel/plugins/sticker/render_plugin.hpp"
#include "tarvel/plugins/sticker/tool.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_sticker {

std::unique_ptr<scene::PluginDescriptor> make_descriptor() {
  return make_sticker_descriptor();
}

std::unique_ptr<scene::RenderPlugin> make_render_plugin() {
  return std::make_unique<StickerRenderPlugin>();
}

std::unique_ptr<core::systems::WorldSystem> make_layout_reaction_badges() {
  return std::make_unique<StickerReactionSystem>();
}

std::unique_ptr<core::ToolHandler> make_sticker_tool() { return std::make_unique<StickerTool>(false); }

std::unique_ptr<core::ToolHandler> make_sticker_stack_tool() { return std::make_unique<StickerTool>(true); }

void register_sticker(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
  // Tools are optional, so a caller passing another value still gets drawing and badge layout.
  if (tools == scene::Tools::with) scene::push_tool(set, make_sticker_tool());
  if (tools == scene::Tools::with) scene::push_tool(set, make_sticker_stack_tool());
  scene::push_world_system(set, make_layout_reaction_badges());
}

}  // namespace tarvel::plugin_sticker
