#pragma once
// The connector's element property map, component "line": which of the two
// geometry forms a map becomes, its keys and defaults, and the connector
// written back as a map. Stored field by field (last writer wins).

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"

namespace tarvel::plugin_line {

inline constexpr const char* kLineComponentKey = "line";

// A polyline for any of "points", "style", "orthogonal", "polyline"; else a straight or curved line.
core::ApplyResult line_from_json(core::World& world, core::Entity e, const nlohmann::json& props);
core::ApplyResult remove_line_component(core::World& world, core::Entity e);
// None without either geometry; a LineGeometry wins over a PolylineGeometry.
std::optional<nlohmann::json> line_to_json(const core::World& world, core::Entity e);
// line_to_json with an info line.
std::optional<nlohmann::json> line_to_sync_value(const core::World& world, core::Entity e);
std::vector<core::Entity> line_label_text_entities(const core::World& world, core::Entity e);
// "line.element.geometry" and "line.element.polyline" are grouped under "line".
std::string line_owner_component_key(std::string_view key);

std::unique_ptr<core::ComponentFactory> make_line_component_factory();

}  // namespace tarvel::plugin_line
