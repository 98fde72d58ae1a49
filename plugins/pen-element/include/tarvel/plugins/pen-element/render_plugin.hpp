#pragma once
// The pen strokes' render plugin.

#include <memory>

#include "tarvel/scene/render_plugin.hpp"

namespace tarvel::plugin_pen_element {

std::unique_ptr<scene::RenderPlugin> make_pen_render_plugin();

}  // namespace tarvel::plugin_pen_element
