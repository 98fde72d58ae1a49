/*
 * Turns a press of button 0, or a pending spawn request, into a placing response that carries the
 * JSON of a blank card. A press places it at the pointer's world position, a spawn at the camera
 * position. apply_options sets the colour and the pending flag, and update uses that flag up.
 */
#include "tarvel/plugins/task-card/tool.hpp"

#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/scene/placing_tool.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/json_box.hpp"
#include "tarvel/utils/text/whitespace.hpp"

namespace tarvel::plugin_task_card {

using nlohmann::json;

json task_card_spawn_components(const std::string& color, float x, float y) {
  // The JSON writer holds no NaN or infinity: such a position becomes 0.
  const auto num = [](float v) { return std::isfinite(v) ? json(static_cast<double>(v)) : json(0.0); };
  return json{{"type", "task-card"}, {"title", ""}, {"color", color}, {"width", 340}, {"height", 168},
              {"x", num(x)},         {"y", num(y)}, {"zIndex", 1}};
}

core::ToolResponse TaskCardTool::handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) {
  if (const auto* down = std::get_if<core::PointerDown>(&event); down && down->button == 0) {
    const core::Vec2 at = ctx.input.world_position;
    return scene::tool_response_placing(utils::JsonBox(task_card_spawn_components(color, at.x, at.y)), /*edit=*/true);
  }
  return scene::tool_response_escape(event).value_or(core::tool_response_empty());
}

core::ToolResponse TaskCardTool::update(core::ToolContext& ctx) {
  if (!spawn_pending) return core::tool_response_empty();
  // Cleared first so that one request yields one card, not one per update.
  spawn_pending = false;
  const core::Vec2 at = ctx.input.camera_position;
  return scene::tool_response_placing(utils::JsonBox(task_card_spawn_components(color, at.x, at.y)), /*edit=*/true);
}

void TaskCardTool::apply_options(const json& options) {
  if (!options.is_object()) return;
  if (const json* c = utils::json_member(options, "color"); c && c->is_string()) {
    // A blank colour keeps the current one.
    if (!utils::is_blank(c->get_ref<const std::string&>())) color = c->get<std::string>();
  }
  // Only true has an effect; false does not cancel a spawn already pending.
  if (const json* s = utils::json_member(options, "spawn"); s && s->is_boolean() && s->get<bool>()) spawn_pending = true;
}

}  // namespace tarvel::plugin_task_card
