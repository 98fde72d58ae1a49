#pragma once
// The audio card as a board element: the reader and writer of "audio.source", the properties
// a selection reports, and the behaviours of the card and of its click areas.

#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/apply_error.hpp"
#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::plugin_audio_element {

bool is_audio_card(const core::World& world, core::Entity e);

// Reads an element property map or the stored component into the card's components.
core::ApplyResult read_audio_card(core::World& world, core::Entity e, const nlohmann::json& j);
// None unless the entity has an AudioSource and a Transform.
std::optional<nlohmann::json> write_audio_card(const core::World& world, core::Entity e);
// {url, object_key, filename, duration}; none for an entity that is no card.
std::optional<nlohmann::json> audio_element_props(const core::World& world, core::Entity e);

std::unique_ptr<core::ComponentFactory> make_audio_source_factory();
core::ElementBehaviorEntry audio_card_behavior_entry();
core::ElementBehaviorEntry audio_hit_target_behavior_entry();

}  // namespace tarvel::plugin_audio_element
