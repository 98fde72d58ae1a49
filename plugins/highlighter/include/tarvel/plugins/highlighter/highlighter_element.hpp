#pragma once
// The "highlighter.element.geometry" component and the marker plugin's
// toolbar properties and patches.

#include <memory>
#include <optional>
#include <span>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/element_behavior.hpp"

namespace tarvel::core {
class World;
}

namespace tarvel::plugin_highlighter {

// `set` lets the JSON's z replace an existing ZIndex (a peer's or an undo's change).
core::ApplyResult highlighter_from_json(core::World& world, ecs::Entity e, const nlohmann::json& object, bool set = false);
// Takes the geometry, marker and box; Transform and ZIndex stay for a set.
core::ApplyResult remove_highlighter_geometry(core::World& world, ecs::Entity e);
core::ApplyResult remove_highlighter(core::World& world, ecs::Entity e);
std::optional<nlohmann::json> highlighter_to_json(const core::World& world, ecs::Entity e);
std::unique_ptr<core::ComponentFactory> make_highlighter_factory();

bool is_highlighter_entity(const core::World& world, ecs::Entity e);
std::optional<nlohmann::json> highlighter_element_props(const core::World& world, ecs::Entity e);
void highlighter_apply_props(core::World& world, std::span<const ecs::Entity> entities, const nlohmann::json& props);
std::shared_ptr<const core::ElementBehavior> highlighter_element_behavior();

}  // namespace tarvel::plugin_highlighter
