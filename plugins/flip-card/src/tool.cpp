/*
 * Places new flip cards: options choose the orientation and may request a spawn, and either a
 * press of button 0 or the next update turns that state into card JSON handed to the placing tool.
 * The press uses the pointer's world position, the requested spawn the camera position. Other
 * input goes to the shared escape handling and otherwise gives an empty response.
 */
#include "tarvel/plugins/flip-card/tool.hpp"

#include <cmath>

#include "tarvel/utils/json.hpp"

#include "tarvel/scene/placing_tool.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_flip_card {

using nlohmann::json;

json flip_card_spawn_components(bool horizontal, float x, float y) {
  // The JSON writer holds no NaN or infinity: such a position becomes 0.
  const auto num = [](float v) { return std::isfinite(v) ? json(static_cast<double>(v)) : json(0.0); };
  return json{{"type", "flip-card"},
              {"x", num(x)},
              {"y", num(y)},
              {"width", horizontal ? 440 : 300},
              {"height", horizontal ? 300 : 420},
              {"orientation", horizontal ? "horizontal" : "vertical"},
              {"front", {{"text", ""}}},
              {"back", {{"text", ""}}},
              {"zIndex", 1}};
}

core::ToolResponse FlipCardTool::handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) {
  if (const auto* down = std::get_if<core::PointerDown>(&event); down && down->button == 0) {
    const core::Vec2 at = ctx.input.world_position;
    return scene::tool_response_placing(utils::JsonBox(flip_card_spawn_components(horizontal, at.x, at.y)), /*edit=*/true);
  }
  return scene::tool_response_escape(event).value_or(core::tool_response_empty());
}

core::ToolResponse FlipCardTool::update(core::ToolContext& ctx) {
  if (!spawn_pending) return core::tool_response_empty();
  // Cleared before the response is built, so one request places one card.
  spawn_pending = false;
  const core::Vec2 at = ctx.input.camera_position;
  return scene::tool_response_placing(utils::JsonBox(flip_card_spawn_components(horizontal, at.x, at.y)), /*edit=*/true);
}

void FlipCardTool::apply_options(const json& options) {
  if (!options.is_object()) return;
  // A missing or non-string orientation keeps the current one, while a string other than
  // "horizontal" selects vertical.
  if (const json* o = utils::json_member(options, "orientation"); o && o->is_string())
    horizontal = o->get_ref<const std::string&>() == "horizontal";
  // A false here does not cancel a spawn already waiting.
  if (const json* s = utils::json_member(options, "spawn"); s && s->is_boolean() && s->get<bool>()) spawn_pending = true;
}

}  // namespace tarvel::plugin_flip_card
