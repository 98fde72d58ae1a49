#pragma once
// Every selection change of the select tool, with the chrome it shows, and
// the "selection" event that reports a list of entities to the desktop.

#include <span>
#include <string_view>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/ecs/entity.hpp"

namespace tarvel::renderer::tools {

using core::Entity;

// True when the new list differs from the old one in length or at any place.
bool set_selection(core::ToolContext& ctx, std::span<const Entity> entities);

// The payload's geometry is from the stored transforms, not the previews,
// except for the frames of group members.
core::HostEvent emit_selection_update(core::ToolContext& ctx, std::span<const Entity> entities,
                                      std::string_view reason);

nlohmann::json selection_bounds_json(const core::Rect& rect);

}  // namespace tarvel::renderer::tools
