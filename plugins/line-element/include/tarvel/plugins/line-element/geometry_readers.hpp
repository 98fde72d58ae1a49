#pragma once
// The readers of "line.element.geometry" and "line.element.polyline": each
// builds its component with defaults for what is missing, computes its bounds
// and puts it on the entity with the BoundingBox, Transform, ZIndex and
// EntityType every element needs. An entity holds at most one of the two
// geometries. A reader parses the whole object before it changes anything.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/plugins/line-element/components.hpp"

namespace tarvel::plugin_line_element {

// The component alone; an error is the colour parser's text.
std::expected<LineGeometry, std::string> parse_line_geometry(const nlohmann::json& object);
std::expected<PolylineGeometry, std::string> parse_polyline_geometry(const nlohmann::json& object);

// Insert-from-JSON: a "line" entity that already has a geometry is left as it is.
core::ApplyResult line_geometry_from_json(core::World& world, core::Entity e, const nlohmann::json& object);
core::ApplyResult polyline_geometry_from_json(core::World& world, core::Entity e, const nlohmann::json& object);

// Set-from-JSON: replaces whichever geometry the entity has; a JSON that does
// not parse changes nothing, and a marked outline keeps the polyline it has.
core::ApplyResult set_line_geometry_component(core::World& world, core::Entity e, const nlohmann::json& object);
core::ApplyResult set_polyline_component(core::World& world, core::Entity e, const nlohmann::json& object);

// Take the geometry and its BoundingBox off; never fail. The Transform stays:
// the document's "transform" still holds the connector's placement.
core::ApplyResult remove_line_geometry_component(core::World& world, core::Entity e);
core::ApplyResult remove_polyline_component(core::World& world, core::Entity e);

}  // namespace tarvel::plugin_line_element
