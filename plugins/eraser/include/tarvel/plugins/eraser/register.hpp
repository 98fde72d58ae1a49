#pragma once
// The eraser plugin: the objects it adds to a plugin set, and its registration.

#include <memory>
#include <string_view>

#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::plugin_eraser {

inline constexpr std::string_view kPluginId = "eraser";

std::unique_ptr<core::ToolHandler> make_tool();

// Adds every object of the plugin to the set, in the set's fixed order.
void register_eraser(scene::PluginSet& set, scene::Tools tools);
inline constexpr scene::PluginRegistration kRegistration{kPluginId, &register_eraser};

}  // namespace tarvel::plugin_eraser
