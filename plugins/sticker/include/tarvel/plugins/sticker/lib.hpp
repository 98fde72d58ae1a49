#pragma once
// The sticker plugin's answers around the selection: capabilities, the
// toolbar's colour and size-type patch, and the press that pulls a new note
// off a stack.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/world.hpp"

namespace tarvel::plugin_sticker {

// "text" and "sticker" for a note or a stack; nothing for anything else.
std::vector<std::string> sticker_capabilities(const core::World& world, core::Entity e);
// "fillColor" (notes and stacks) and "stickerSizeType" ("wide" 2 : 1, "normal" 8 : 9; the height stays).
void sticker_apply_props(core::World& world, std::span<const core::Entity> entities, const nlohmann::json& patch);
// The point inside the stack's box turned by its rotation about its position (scale not applied).
bool point_in_sticker_stack(const core::World& world, core::Entity stack, float px, float py);
// The note a press at (px, py) pulls off the stack, with the caller's author; none outside it.
std::optional<nlohmann::json> stack_press_element(const core::World& world, core::Entity stack, float px, float py,
                                                  std::string_view user_id, std::string_view display_name);

}  // namespace tarvel::plugin_sticker
