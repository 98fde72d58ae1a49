/*
 * Hands the image element's parts to a plugin set: the descriptor goes in together with its render
 * plugin, and the tool handler follows only when the caller asks for tools.
 */
#include "tarvel/plugins/image-element/register.hpp"

#include "tarvel/plugins/image-element/lib.hpp"
#include "tarvel/plugins/image-element/renderer.hpp"
#include "tarvel/plugins/image-element/tool.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_image_element {

std::unique_ptr<scene::PluginDescriptor> make_descriptor() { return make_image_element_descriptor(); }

std::unique_ptr<scene::RenderPlugin> make_render_plugin() { return std::make_unique<ImageRenderPlugin>(); }

std::unique_ptr<core::ToolHandler> make_tool() { return std::make_unique<ImageTool>(); }

void register_image_element(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
  // With any other value no ImageTool is built, and the set can still draw.
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_image_element
