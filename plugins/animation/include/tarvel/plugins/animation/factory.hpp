#pragma once
// The codec of the "animation" component: reading an element from its JSON, replacing it,
// removing it and writing it back.

#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::plugin_animation {

core::ApplyResult animation_insert_from_json(core::World& world, core::Entity e, const nlohmann::json& j);
// Keeps the element's rotation, scale and AnimationLinks; its position comes from "x" and "y"
// where the JSON has them.
core::ApplyResult animation_set_from_json(core::World& world, core::Entity e, const nlohmann::json& j);
core::ApplyResult animation_remove(core::World& world, core::Entity e);
// Optional keys only when they differ from the defaults; none without Animation, Transform and
// BoundingBox.
std::optional<nlohmann::json> animation_to_json(const core::World& world, core::Entity e);

std::unique_ptr<core::ComponentFactory> make_animation_factory();

}  // namespace tarvel::plugin_animation
