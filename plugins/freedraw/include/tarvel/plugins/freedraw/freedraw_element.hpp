#pragma once
// The "freedraw.stroke" component, the brush plugin's colour property and
// patch, and the outline hit test.

#include <memory>
#include <optional>
#include <span>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/element_behavior.hpp"
#include "tarvel/plugins/freedraw/components.hpp"

namespace tarvel::core {
class World;
}

namespace tarvel::plugin_freedraw {

// `set` lets the JSON's z replace an existing ZIndex (a peer's or an undo's change).
core::ApplyResult freedraw_from_json(core::World& world, ecs::Entity e, const nlohmann::json& object, bool set = false);
core::ApplyResult remove_freedraw(core::World& world, ecs::Entity e);
std::optional<nlohmann::json> freedraw_to_json(const core::World& world, ecs::Entity e);
std::unique_ptr<core::ComponentFactory> make_freedraw_factory();

bool is_freedraw_entity(const core::World& world, ecs::Entity e);
std::optional<nlohmann::json> freedraw_element_props(const core::World& world, ecs::Entity e);
void freedraw_apply_props(core::World& world, std::span<const ecs::Entity> entities, const nlohmann::json& props);

core::BoundingBox outline_bounds(std::span<const LinePoint> points);
// Even-odd inside, or within max(5 / zoom, 5) local units of an outline edge.
bool outline_hit(std::span<const LinePoint> points, LinePoint local, float zoom);
std::shared_ptr<const core::ElementBehavior> freedraw_element_behavior();

}  // namespace tarvel::plugin_freedraw
