#include "tarvel/plugins/link/register.hpp"

#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_link {

std::unique_ptr<scene::PluginDescriptor> make_descriptor() {
  return std::make_unique<scene::IdDescriptor>(kPluginId);
}

std::unique_ptr<scene::RenderPlugin> make_render_plugin() {
  scene::RenderFlags flags;
  flags.redraw_on_camera_change = true;
  return std::make_unique<scene::EmptyRenderPlugin>(kPluginId, flags, std::vector<std::string_view>{"currentOrigin"});
}

void register_link(scene::PluginSet& set, scene::Tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
}

}  // namespace tarvel::plugin_link
