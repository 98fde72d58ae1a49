#pragma once
// The image plugin's descriptor and the property map shown with a selected image.

#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/world.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::plugin_image_element {

// {"url", "object_key", "filename"} of the entity's picture; none without one.
std::optional<nlohmann::json> image_element_props(const core::World& world, core::Entity e);

std::unique_ptr<scene::PluginDescriptor> make_image_element_descriptor();

}  // namespace tarvel::plugin_image_element
