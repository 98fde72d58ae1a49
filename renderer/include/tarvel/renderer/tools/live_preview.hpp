#pragma once
// What collaborators see of the select tool before anything is committed: the
// pointer, the tool's activity and the previewed transforms, as one "preview"
// host event at most every 33 ms.

#include <cstdint>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/renderer/tools/select_state.hpp"

namespace tarvel::renderer::tools {

inline constexpr double kPreviewIntervalMs = 33.0;

// The id a preview names an entity by: its stable id, else its packed local form.
std::uint64_t preview_entity_id(const core::World& world, Entity e);

// The preview object of the tool's current activity; "mode" and "cursor" always.
nlohmann::json select_preview_object(core::ToolContext& ctx, const SelectState& select);

// Appends the "preview" event to `response` unless the last one was built
// less than 33 ms before `now_ms`; stamps `last_preview_ms` when it builds.
void select_preview_json(core::ToolContext& ctx, SelectState& select, core::ToolResponse& response, double now_ms);

}  // namespace tarvel::renderer::tools
