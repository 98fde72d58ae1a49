#pragma once
// The sticker plugin: the objects it adds to a plugin set, and its registration.

#include <memory>
#include <string_view>

#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::plugin_sticker {

inline constexpr std::string_view kPluginId = "sticker";

std::unique_ptr<scene::PluginDescriptor> make_descriptor();
std::unique_ptr<scene::RenderPlugin> make_render_plugin();
std::unique_ptr<core::systems::WorldSystem> make_layout_reaction_badges();
std::unique_ptr<core::ToolHandler> make_sticker_tool();
std::unique_ptr<core::ToolHandler> make_sticker_stack_tool();

// Adds every object of the plugin to the set, in the set's fixed order.
void register_sticker(scene::PluginSet& set, scene::Tools tools);
inline constexpr scene::PluginRegistration kRegistration{kPluginId, &register_sticker};

}  // namespace tarvel::plugin_sticker
