#pragma once
// The "image.source" component codec: reading its JSON into an image element, writing it
// back, removing it and shifting it when pasted; and the image element's behaviour.

#include <memory>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::plugin_image_element {

inline constexpr std::string_view kComponentKey = "image.source";
inline constexpr std::string_view kElementType = "image";

// Whether the entity carries a picture (preload-only ones included).
bool is_image(const core::World& world, core::Entity e);

std::unique_ptr<core::ComponentFactory> make_image_source_factory();
// The shared defaults with the component keys ["image.source"].
core::ElementBehaviorEntry image_behavior_entry();

}  // namespace tarvel::plugin_image_element
