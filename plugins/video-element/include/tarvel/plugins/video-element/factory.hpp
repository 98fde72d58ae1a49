#pragma once
// The video card as a board element: the reader and writer of "video.source", the properties
// a selection reports, and the behaviours of the card and of hit targets.

#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/apply_error.hpp"
#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::plugin_video_element {

bool is_video_card(const core::World& world, core::Entity e);

// Reads an element property map or the stored component into the card's components.
core::ApplyResult read_video_card(core::World& world, core::Entity e, const nlohmann::json& j);
// None unless the entity has a VideoSource and a Transform.
std::optional<nlohmann::json> write_video_card(const core::World& world, core::Entity e);
// {url, object_key, filename, duration}; none for an entity that is no card.
std::optional<nlohmann::json> video_element_props(const core::World& world, core::Entity e);

std::unique_ptr<core::ComponentFactory> make_video_source_factory();
core::ElementBehaviorEntry video_card_behavior_entry();
core::ElementBehaviorEntry video_hit_target_behavior_entry();

}  // namespace tarvel::plugin_video_element
