#pragma once
// The flip card's face to the rest of the system: its codec and behaviour, the properties the
// selection toolbar shows and the patches it sends (flip, orientation, colours, font size,
// picture), and whether a selected card changed.

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/world.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::plugin_flip_card {

std::optional<nlohmann::json> flip_card_element_props(const core::World& world, core::Entity e);
std::vector<std::string> flip_card_capabilities(const core::World& world, core::Entity e);
void flip_card_apply_props(core::World& world, std::span<const core::Entity> entities, const nlohmann::json& patch);
void flip_card_after_foreign_props(core::World& world, std::span<const core::Entity> entities, std::string_view by);
bool flip_card_selection_changed(const core::World& world, std::span<const core::Entity> entities);

std::unique_ptr<scene::PluginDescriptor> make_flip_card_descriptor();

}  // namespace tarvel::plugin_flip_card
