#include "tarvel/plugins/flip-card/tool.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_flip_card {
namespace {

using nlohmann::json;

core::ToolResponse placing_response(bool horizontal, float x, float y) {
  core::PasteSpawn spawn;
  spawn.components.emplace_back(flip_card_spawn_components(horizontal, x, y));
  spawn.select = true;
  spawn.edit = true;
  core::ToolResponse r;
  r.paste_entities.push_back(std::move(spawn));
  r.next_tool = "select";
  r.consumed = true;
  return r;
}

}  // namespace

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
    return placing_response(horizontal, ctx.input.world_position.x, ctx.input.world_position.y);
  }
  if (const auto* key = std::get_if<core::KeyDown>(&event); key && (key->key == "Escape" || key->code == "Escape")) {
    core::ToolResponse r;
    r.next_tool = "select";
    r.consumed = true;
    return r;
  }
  return core::tool_response_empty();
}

core::ToolResponse FlipCardTool::update(core::ToolContext& ctx) {
  if (!spawn_pending) return core::tool_response_empty();
  spawn_pending = false;
  return placing_response(horizontal, ctx.input.camera_position.x, ctx.input.camera_position.y);
}

void FlipCardTool::apply_options(const json& options) {
  if (!options.is_object()) return;
  if (const json* o = utils::json_member(options, "orientation"); o && o->is_string())
    horizontal = o->get_ref<const std::string&>() == "horizontal";
  if (const json* s = utils::json_member(options, "spawn"); s && s->is_boolean() && s->get<bool>()) spawn_pending = true;
}

}  // namespace tarvel::plugin_flip_card
