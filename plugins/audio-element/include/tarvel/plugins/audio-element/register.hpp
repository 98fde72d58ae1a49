#pragma once
// The audio-element plugin: the objects it adds to a plugin set, and its registration.

#include <memory>
#include <string_view>

#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::plugin_audio_element {

inline constexpr std::string_view kPluginId = "audio-element";

std::unique_ptr<scene::PluginDescriptor> make_descriptor();
std::unique_ptr<scene::RenderPlugin> make_render_plugin();
std::unique_ptr<core::ToolHandler> make_tool();

// Adds every object of the plugin to the set, in the set's fixed order.
void register_audio_element(scene::PluginSet& set, scene::Tools tools);
inline constexpr scene::PluginRegistration kRegistration{kPluginId, &register_audio_element};

}  // namespace tarvel::plugin_audio_element
