#pragma once
// The snapshot a move, resize or rotation works from, taken when the press
// arms it, and the small queries used around it.

#include <span>

#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/ecs/entity.hpp"
#include "tarvel/renderer/tools/select_state.hpp"

namespace tarvel::core {
class World;
}

namespace tarvel::renderer::tools {

// (x, y): the press in screen pixels.
void begin_select_drag(core::ToolContext& ctx, SelectState& select, DragKind kind, float x, float y);

// Locked, held by another participant, or a group with a locked member.
bool any_locked(const core::World& world, std::span<const Entity> entities);
bool selection_has_selectable(core::ToolContext& ctx);
void notify_select_drag_start(core::ToolContext& ctx, std::span<const Entity> entities);

}  // namespace tarvel::renderer::tools
