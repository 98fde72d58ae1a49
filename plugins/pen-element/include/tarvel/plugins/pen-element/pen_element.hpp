#pragma once
// The "pen.element.geometry" component: its reader, writer and remover, the
// plugin's toolbar properties and patches, and the fold of a resize or
// rotation into the points.

#include <memory>
#include <optional>
#include <span>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/element_behavior.hpp"
#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {
class World;
}

namespace tarvel::plugin_pen_element {

core::ApplyResult pen_from_json(core::World& world, ecs::Entity e, const nlohmann::json& object);
core::ApplyResult remove_pen(core::World& world, ecs::Entity e);
std::optional<nlohmann::json> pen_to_json(const core::World& world, ecs::Entity e);
std::unique_ptr<core::ComponentFactory> make_pen_factory();

bool is_pen_entity(const core::World& world, ecs::Entity e);
std::optional<nlohmann::json> pen_element_props(const core::World& world, ecs::Entity e);
void pen_apply_props(core::World& world, std::span<const ecs::Entity> entities, const nlohmann::json& props);

// Folds a Transform with scale or rotation (beyond 0.001) into the points,
// handles and thickness and resets it; false when there was nothing to fold.
bool pen_bake_transform(core::World& world, ecs::Entity e);

std::shared_ptr<const core::ElementBehavior> pen_element_behavior();

}  // namespace tarvel::plugin_pen_element
