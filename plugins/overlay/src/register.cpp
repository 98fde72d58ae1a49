/*
 * Plugs the overlay into a scene: register_overlay builds a descriptor carrying kPluginId and a
 * new OverlayRenderer, and moves both into the registration call for the given plugin set.
 */
#include "tarvel/plugins/overlay/register.hpp"

#include "tarvel/plugins/overlay/overlay_renderer.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_overlay {

std::unique_ptr<scene::PluginDescriptor> make_descriptor() {
  return std::make_unique<scene::IdDescriptor>(kPluginId);
}

std::unique_ptr<scene::RenderPlugin> make_render_plugin() { return std::make_unique<OverlayRenderer>(); }

void register_overlay(scene::PluginSet& set, scene::Tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
}

}  // namespace tarvel::plugin_overlay
