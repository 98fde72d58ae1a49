#pragma once
// The task card's face towards the plugin set, the host and the desktop: its properties for
// the selection toolbar and the text caret, the popups' patches, and the host hooks.

#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/world.hpp"
#include "tarvel/scene/plugin_descriptor.hpp"

namespace tarvel::plugin_task_card {

std::optional<nlohmann::json> task_card_element_props(const core::World& world, core::Entity e);
// The popups' patch over every task card of the list; other entities are skipped.
void task_card_apply_props(core::World& world, std::span<const core::Entity> entities, const nlohmann::json& patch);
// After the text plugin styled a card's title.
void task_card_after_text_props(core::World& world, std::span<const core::Entity> entities, std::string_view plugin);
// Whether a listed card changed its placement, box or record this frame.
bool task_card_selection_changed(const core::World& world, std::span<const core::Entity> entities);

std::unique_ptr<scene::PluginDescriptor> make_task_card_descriptor();

}  // namespace tarvel::plugin_task_card
