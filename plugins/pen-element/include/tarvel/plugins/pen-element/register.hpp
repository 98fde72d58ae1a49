#pragma once
// The pen-element plugin: the objects it adds to a plugin set, and its registration.

#include <memory>
#include <string_view>

#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::plugin_pen_element {

inline constexpr std::string_view kPluginId = "pen-element";

std::unique_ptr<scene::PluginDescriptor> make_descriptor();
std::unique_ptr<scene::RenderPlugin> make_render_plugin();

// Adds every object of the plugin to the set, in the set's fixed order.
void register_pen_element(scene::PluginSet& set, scene::Tools tools);
inline constexpr scene::PluginRegistration kRegistration{kPluginId, &register_pen_element};

}  // namespace tarvel::plugin_pen_element
