#pragma once
// The marker strokes' render plugin.

#include <memory>

#include "tarvel/scene/render_plugin.hpp"

namespace tarvel::plugin_highlighter {

std::unique_ptr<scene::RenderPlugin> make_highlighter_render_plugin();

}  // namespace tarvel::plugin_highlighter
