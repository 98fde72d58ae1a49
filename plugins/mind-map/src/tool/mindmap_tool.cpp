/*
 * Makes a new mind-map root from a primary-button press at the pointer, or from a spawn option at
 * the camera position. The option only raises spawn_pending; the next update lowers it and answers
 * with the node. Both paths share mindmap_root_spawn, which describes the node in a ToolResponse
 * and writes nothing to the world itself. That response, like the one for Escape, also names
 * select as the next tool.
 */
#include "tarvel/plugins/mind-map/tool/mindmap_tool.hpp"

#include "tarvel/utils/json.hpp"

#include "tarvel/core/tools/tool_handler.hpp"
#include "tarvel/plugins/mind-map/components.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/json_box.hpp"

namespace tarvel::plugin_mind_map {

core::ToolResponse mindmap_root_spawn(float x, float y) {
  core::PasteSpawn spawn;
  spawn.components.emplace_back(nlohmann::json{{"type", "entity_type"}, {"entity_type", "mindmap-node"}});
  // No parent is given, which leaves the node a root. Height is 0.7 of width, 60 to 42, the same
  // ratio that nodes added from an existing one have.
  spawn.components.emplace_back(nlohmann::json{{"type", "mindmap.node"},
                                               {"title", ""},
                                               {"shape", "rounded"},
                                               {"branchColor", kDefaultBranchColor},
                                               {"direction", "horizontal"},
                                               {"auto", true},
                                               {"width", 60.0},
                                               {"height", 42.0},
                                               {"x", utils::json_f32(x)},
                                               {"y", utils::json_f32(y)},
                                               {"zIndex", 1}});
  // The host selects the new root and begins editing its label.
  spawn.edit = true;
  core::ToolResponse r;
  r.paste_entities.push_back(std::move(spawn));
  r.next_tool = "select";
  r.consumed = true;
  return r;
}

core::ToolResponse MindMapTool::handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) {
  if (const auto* down = std::get_if<core::PointerDown>(&event)) {
    if (down->button != 0) return core::tool_response_empty();
    return mindmap_root_spawn(ctx.input.world_position.x, ctx.input.world_position.y);
  }
  if (const auto* key = std::get_if<core::KeyDown>(&event)) {
    if (key->code != "Escape" && key->key != "Escape") return core::tool_response_empty();
    core::ToolResponse r;
    r.next_tool = "select";
    r.consumed = true;
    return r;
  }
  return core::tool_response_empty();
}

core::ToolResponse MindMapTool::update(core::ToolContext& ctx) {
  if (!spawn_pending) return core::tool_response_empty();
  // Lowered before the spawn, so one request gives one root however many updates follow.
  spawn_pending = false;
  return mindmap_root_spawn(ctx.input.camera_position.x, ctx.input.camera_position.y);
}

void MindMapTool::apply_options(const nlohmann::json& options) {
  // A false or non-boolean value is passed over and does not cancel a request already waiting.
  if (const nlohmann::json* v = utils::json_member(options, "spawn"); v != nullptr && v->is_boolean() && v->get<bool>()) {
    spawn_pending = true;
  }
}

}  // namespace tarvel::plugin_mind_map
