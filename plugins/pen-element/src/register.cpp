#include "tarvel/plugins/pen-element/register.hpp"

#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_pen_element {

std::unique_ptr<scene::PluginDescriptor> make_descriptor() {
  return std::make_unique<scene::IdDescriptor>(kPluginId);
}

std::unique_ptr<scene::RenderPlugin> make_render_plugin() {
  return std::make_unique<scene::EmptyRenderPlugin>(kPluginId);
}

void register_pen_element(scene::PluginSet& set, scene::Tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
}

}  // namespace tarvel::plugin_pen_element
