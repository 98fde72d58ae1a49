#pragma once
// The brush strokes' render plugin.

#include <memory>

#include "tarvel/scene/render_plugin.hpp"

namespace tarvel::plugin_freedraw {

std::unique_ptr<scene::RenderPlugin> make_freedraw_render_plugin();

}  // namespace tarvel::plugin_freedraw
