#pragma once
// The shape-element plugin: the objects it adds to a plugin set, and its registration.

#include <memory>
#include <string_view>

#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::plugin_shape_element {

inline constexpr std::string_view kPluginId = "shape-element";

std::unique_ptr<scene::PluginDescriptor> make_descriptor();
std::unique_ptr<scene::RenderPlugin> make_render_plugin();

// The entity is alive and has a Geometry.
bool is_shape_element_entity(const core::World& world, core::Entity e);
// Appends the entry whose behaviour keeps every shared default.
void register_shape_element_behaviors(scene::PluginSet& set);

// Adds every object of the plugin to the set, in the set's fixed order.
void register_shape_element(scene::PluginSet& set, scene::Tools tools);
inline constexpr scene::PluginRegistration kRegistration{kPluginId, &register_shape_element};

}  // namespace tarvel::plugin_shape_element
