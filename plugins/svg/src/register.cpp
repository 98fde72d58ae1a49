#include "tarvel/plugins/svg/register.hpp"

#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_svg {

std::unique_ptr<scene::PluginDescriptor> make_descriptor() {
  return std::make_unique<scene::IdDescriptor>(kPluginId);
}

std::unique_ptr<scene::RenderPlugin> make_render_plugin() {
  scene::RenderFlags flags;
  return std::make_unique<scene::EmptyRenderPlugin>(kPluginId, flags, std::vector<std::string_view>{"preloadAtlas"});
}

std::unique_ptr<core::ToolHandler> make_tool() {
  return std::make_unique<scene::OptionTool>(
      scene::ToolSpec{"svg", "svg", std::nullopt, {"iconName", "atlas", "preloadAtlas"}}, "{\"atlasPath\":\"/assets/svg/icons.atlas\"}");
}

void register_svg(scene::PluginSet& set, scene::Tools tools) {
  scene::register_plugin_with_renderer(set, make_descriptor(), make_render_plugin());
  if (tools == scene::Tools::with) scene::push_tool(set, make_tool());
}

}  // namespace tarvel::plugin_svg
