#pragma once
// The connector's flat properties for the selection toolbar, and the patches
// that come back: the line style under "line" and, while the label is edited,
// the label's text box under "text".

#include <optional>
#include <span>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/components/transform.hpp"
#include "tarvel/ecs/entity.hpp"
#include "tarvel/plugins/line-element/components.hpp"

namespace tarvel::core {
class World;
}

namespace tarvel::plugin_line {

// None for a shape element or an entity without connector geometry.
std::optional<nlohmann::json> line_element_props(const core::World& world, ecs::Entity e);
// Style and form of every unlocked connector, then label size and colour, then label orientation;
// one history record per component whose JSON changed.
void line_apply_props(core::World& world, std::span<const ecs::Entity> entities, const nlohmann::json& patch);

// Six hexadecimal digits after at most one '#'; alpha 1.
std::optional<plugin_line_element::LineColor> parse_hex_rgb(std::string_view text);
std::optional<std::pair<plugin_line_element::LinePoint, plugin_line_element::LinePoint>> path_first_last_points(
    std::span<const plugin_line_element::LinePoint> points);

}  // namespace tarvel::plugin_line
