#include "tarvel/plugins/line-element/register.hpp"

#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_line_element {

std::unique_ptr<scene::PluginDescriptor> make_descriptor() {
  return std::make_unique<scene::IdDescriptor>(kPluginId);
}

std::unique_ptr<scene::RenderPlugin> make_render_plugin() {
  scene::RenderFlags flags;
  flags.redraw_on_tool_state = false;
  return std::make_unique<scene::EmptyRenderPlugin>(kPluginId, flags, std::vector<std::string_view>{});
}

void register_line_element(scene::PluginSet& set, scene::Tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
}

}  // namespace tarvel::plugin_line_element
