#pragma once
// The layout plugin: the objects it adds to a plugin set, and its registration.

#include <memory>
#include <string_view>

#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::plugin_layout {

inline constexpr std::string_view kPluginId = "layout";

std::unique_ptr<scene::PluginDescriptor> make_descriptor();
std::unique_ptr<core::systems::WorldSystem> make_layout_system();
std::unique_ptr<core::ToolHandler> make_tool();

// Adds every object of the plugin to the set, in the set's fixed order.
void register_layout(scene::PluginSet& set, scene::Tools tools);
inline constexpr scene::PluginRegistration kRegistration{kPluginId, &register_layout};

}  // namespace tarvel::plugin_layout
