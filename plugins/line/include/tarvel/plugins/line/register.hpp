#pragma once
// The line plugin: the objects it adds to a plugin set, and its registration.

#include <memory>
#include <string_view>

#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::plugin_line {

inline constexpr std::string_view kPluginId = "line";

std::unique_ptr<scene::PluginDescriptor> make_descriptor();
std::unique_ptr<core::systems::WorldSystem> make_world_system();
std::unique_ptr<scene::EditPreviewHook> make_edit_preview_hook();
std::unique_ptr<core::ToolHandler> make_tool();

// Adds every object of the plugin to the set, in the set's fixed order.
void register_line(scene::PluginSet& set, scene::Tools tools);
inline constexpr scene::PluginRegistration kRegistration{kPluginId, &register_line};

}  // namespace tarvel::plugin_line
