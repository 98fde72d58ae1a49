#include "tarvel/plugins/pen-element/render_plugin.hpp"

#include "tarvel/plugins/pen-element/register.hpp"
#include "tarvel/scene/plugin_parts.hpp"

namespace tarvel::plugin_pen_element {

std::unique_ptr<scene::RenderPlugin> make_pen_render_plugin() {
  return std::make_unique<scene::EmptyRenderPlugin>(kPluginId, scene::RenderFlags{.redraw_on_tool_state = false});
}

}  // namespace tarvel::plugin_pen_element
