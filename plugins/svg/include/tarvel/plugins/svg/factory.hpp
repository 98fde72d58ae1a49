#pragma once
// The "svg.icon" component JSON: read into an icon element's components, written back, removed;
// its registry entry and the icon's element behaviour.

#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::plugin_svg {

inline constexpr const char* kIconComponentKey = "svg.icon";

// Insert and set alike: the first failure ends the reading, what was inserted before it stays.
// An entity that has a Transform keeps it: moves travel as the "transform" component.
core::ApplyResult svg_icon_insert_from_json(core::World& world, core::Entity e, const nlohmann::json& j);
std::optional<nlohmann::json> svg_icon_to_json(const core::World& world, core::Entity e);
// Takes the icon, its marker, transform, box and z-index; the EntityType stays.
core::ApplyResult svg_icon_remove(core::World& world, core::Entity e);

bool has_svg_icon(const core::World& world, core::Entity e);
std::unique_ptr<core::ComponentFactory> make_svg_icon_factory();
core::ElementBehaviorEntry svg_icon_behavior_entry();

}  // namespace tarvel::plugin_svg
