#pragma once
// Setting the selection from outside the tools, inline text editing of an
// element, and stable ids on demand.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvel/core/element_behavior.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"

namespace tarvel::renderer {

void select_entity(CanvasHost& host, std::optional<Entity> entity);
void select_entities(CanvasHost& host, std::span<const Entity> entities);
std::vector<Entity> selected_entities(CanvasHost& host);
bool begin_inline_text_edit(CanvasHost& host, Entity e, std::string text);
void stop_text_editing(CanvasHost& host);
// Passes typed text to the element being edited; true when it changed.
bool apply_text_editing_command(CanvasHost& host, std::string_view text);
std::optional<std::pair<Entity, core::TextEditSnapshot>> active_text_edit_state(CanvasHost& host);
std::optional<std::uint64_t> ensure_entity_stable_id(CanvasHost& host, Entity e);
// Gives stable ids to the entities that the world's pending commands spawn.
void assign_ids_to_pending_spawns(CanvasHost& host);
void request_redraw_after(CanvasHost& host, double delay_ms);

}  // namespace tarvel::renderer
