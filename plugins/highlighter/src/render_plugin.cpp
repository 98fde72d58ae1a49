#include "tarvel/plugins/highlighter/render_plugin.hpp"

#include "tarvel/plugins/highlighter/register.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_highlighter {

std::unique_ptr<scene::RenderPlugin> make_highlighter_render_plugin() {
  return std::make_unique<scene::EmptyRenderPlugin>(kPluginId, scene::RenderFlags{.redraw_on_tool_state = false});
}

}  // namespace tarvel::plugin_highlighter
