#include "tarvel/plugins/freedraw/render_plugin.hpp"

#include "tarvel/plugins/freedraw/register.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_freedraw {

std::unique_ptr<scene::RenderPlugin> make_freedraw_render_plugin() {
  return std::make_unique<scene::EmptyRenderPlugin>(kPluginId, scene::RenderFlags{.redraw_on_tool_state = false});
}

}  // namespace tarvel::plugin_freedraw
