#pragma once
// The freedraw plugin: the objects it adds to a plugin set, and its registration.

#include <memory>
#include <string_view>

#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::plugin_freedraw {

inline constexpr std::string_view kPluginId = "freedraw";

std::unique_ptr<scene::PluginDescriptor> make_descriptor();
std::unique_ptr<scene::RenderPlugin> make_render_plugin();
std::unique_ptr<core::ToolHandler> make_tool();

// Adds every object of the plugin to the set, in the set's fixed order.
void register_freedraw(scene::PluginSet& set, scene::Tools tools);
inline constexpr scene::PluginRegistration kRegistration{kPluginId, &register_freedraw};

}  // namespace tarvel::plugin_freedraw
