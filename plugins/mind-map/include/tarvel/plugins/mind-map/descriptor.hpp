#pragma once
// The mind-map plugin's descriptor: it owns every entity with a MindMapNode.

#include <memory>

#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::plugin_mind_map {

std::unique_ptr<scene::PluginDescriptor> make_mindmap_descriptor();

}  // namespace tarvel::plugin_mind_map
