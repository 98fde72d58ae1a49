#pragma once
// The layout plugin's descriptor: containers' properties, patches, drags, drops and pastes.

#include <memory>

#include "tarvel/scene/plugin_descriptor.hpp"

namespace tarvel::plugin_layout {

std::unique_ptr<scene::PluginDescriptor> make_layout_descriptor();

}  // namespace tarvel::plugin_layout
