#pragma once
// The "sticker-stack" component: a stack's face size and colour, and its
// one-line title, a separate text-box entity parented to the stack.

#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/component_factory.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::plugin_sticker {

inline constexpr std::string_view kStackKey = "sticker-stack";

// Through the stack's visual link, else its child that carries StickerStackTitleLabel.
std::optional<core::Entity> find_stack_title(const core::World& world, core::Entity stack);
core::ApplyResult read_sticker_stack(core::World& world, core::Entity e, const nlohmann::json& json);
std::optional<nlohmann::json> sticker_stack_to_json(const core::World& world, core::Entity e);
core::ApplyResult sticker_stack_remove(core::World& world, core::Entity e);

std::unique_ptr<core::ComponentFactory> make_sticker_stack_factory();

}  // namespace tarvel::plugin_sticker
