#include "tarvel/plugins/iframe-element/register.hpp"

#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_iframe_element {

std::unique_ptr<scene::PluginDescriptor> make_descriptor() {
  return std::make_unique<scene::IdDescriptor>(kPluginId);
}

std::unique_ptr<scene::RenderPlugin> make_render_plugin() {
  return std::make_unique<scene::EmptyRenderPlugin>(kPluginId);
}

std::unique_ptr<core::ToolHandler> make_tool() {
  return std::make_unique<scene::OptionTool>(
      scene::ToolSpec{"iframe", "iframe", std::nullopt, {"url", "embed_url", "preview_url", "preview_object_key", "favicon_url", "title", "provider", "kind", "width", "height", "spawn"}});
}

void register_iframe_element(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_iframe_element
