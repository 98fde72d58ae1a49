#pragma once
// What the shape plugin's descriptor answers: a selected shape's style and
// inline-text box for the selection toolbar, its capabilities, and the style
// patches of the toolbar.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/shape-element/components.hpp"

namespace tarvel::plugin_shape {

// Nothing for an entity without a Geometry.
std::optional<nlohmann::json> shape_element_props(const core::World& world, core::Entity e);
std::vector<std::string> shape_capabilities(const core::World& world, core::Entity e);
// Skips locked entities and those without a Geometry; ignores what it cannot do.
void shape_apply_props(core::World& world, std::span<const core::Entity> entities, const nlohmann::json& patch);

// "none" in any letter case gives none; otherwise the hex digits after any
// "#": RRGGBBAA with more than six digits, else RRGGBB with alpha 1.
std::optional<plugin_shape_element::Color> parse_patch_color(std::string_view text);

}  // namespace tarvel::plugin_shape
