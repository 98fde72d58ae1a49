#pragma once
// The component factories of the line-element plugin, in registration order,
// and the component JSON writers and paste shifts they answer with.

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"

namespace tarvel::plugin_line_element {

// "line.element.geometry", "line.element.polyline", "line.element.no-selection".
std::vector<std::unique_ptr<core::ComponentFactory>> line_element_factories();
// "line.binding"; the connector plugin registers it.
std::unique_ptr<core::ComponentFactory> make_line_binding_factory();

// The component forms; the "zIndex" is the entity's ZIndex, colour channels truncated.
std::optional<nlohmann::json> line_geometry_component_to_json(const core::World& world, core::Entity e);
// None for an outline (an entity marked LineElementNoSelection).
std::optional<nlohmann::json> polyline_component_to_json(const core::World& world, core::Entity e);

// Shift the positional keys in place, as f32 sums (null when not finite).
void translate_line_geometry_json(nlohmann::json& json, float dx, float dy);
void translate_polyline_json(nlohmann::json& json, float dx, float dy);
// False when the element carries a "transform": it moves through that instead.
bool line_element_accepts_components(std::span<const nlohmann::json> components);

}  // namespace tarvel::plugin_line_element
