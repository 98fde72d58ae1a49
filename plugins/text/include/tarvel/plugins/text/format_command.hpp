#pragma once
// A formatting command of the selection toolbar or the HTML editor, applied
// to the text boxes of the selected entities.

#include <span>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/core/world.hpp"

namespace tarvel::plugin_text {

// Reads "format" (nothing happens without a string) and "value"; every box the
// command changes is marked changed and, when the world holds the font store,
// laid out again at once. Entering and leaving the HTML editor drops the
// canvas caret and selection children.
void apply_text_format_command(core::World& world, std::span<const core::Entity> entities,
                               const nlohmann::json& command);

}  // namespace tarvel::plugin_text
