#pragma once
// The text plugin: the objects it adds to a plugin set, and its registration.

#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::plugin_text {

inline constexpr std::string_view kPluginId = "text";

std::unique_ptr<scene::PluginDescriptor> make_descriptor();
std::unique_ptr<scene::RenderPlugin> make_render_plugin();
std::unique_ptr<core::ToolHandler> make_tool();

// {"text": the box's element record}; none without a TextBoxContent or with
// SuppressInlineText (the owner element shows the text).
std::optional<nlohmann::json> text_element_props(const core::World& world, core::Entity e);
// The text-box behaviour entry, placed before the shape element's catch-all.
void register_text_behaviors(scene::PluginSet& set);

// Adds every object of the plugin to the set, in the set's fixed order.
void register_text(scene::PluginSet& set, scene::Tools tools);
inline constexpr scene::PluginRegistration kRegistration{kPluginId, &register_text};

}  // namespace tarvel::plugin_text
