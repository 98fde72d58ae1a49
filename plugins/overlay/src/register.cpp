#include "tarvel/plugins/overlay/register.hpp"

#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_overlay {

std::unique_ptr<scene::PluginDescriptor> make_descriptor() {
  return std::make_unique<scene::IdDescriptor>(kPluginId);
}

std::unique_ptr<scene::RenderPlugin> make_render_plugin() {
  scene::RenderFlags flags;
  flags.draws_over_content = true;
  flags.draws_on_top = true;
  flags.draws_in_board_pass = false;
  return std::make_unique<scene::EmptyRenderPlugin>(kPluginId, flags, std::vector<std::string_view>{});
}

void register_overlay(scene::PluginSet& set) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
}

}  // namespace tarvel::plugin_overlay
