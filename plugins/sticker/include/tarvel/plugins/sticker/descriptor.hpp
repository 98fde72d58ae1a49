#pragma once
// The sticker plugin's descriptor: which entities it owns, its factories and
// behaviours, and the element properties of notes and stacks.

#include <memory>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/world.hpp"
#include "tarvel/scene/plugin_descriptor.hpp"

namespace tarvel::plugin_sticker {

// A note or a stack.
bool is_sticker_entity(const core::World& world, core::Entity e);

// The selection toolbar's map of a note or a stack; none for a stack without
// StickerStack and for a note without its text box.
std::optional<nlohmann::json> sticker_element_props(const core::World& world, core::Entity e);

std::unique_ptr<scene::PluginDescriptor> make_sticker_descriptor();

}  // namespace tarvel::plugin_sticker
