/*
 * Places new file cards from settings the tool keeps between calls. apply_options fills those
 * settings from JSON and passes over members of the wrong type; handle_input and update turn them
 * into a "file" component at a point. A press of button 0 places at the pointer's world position,
 * while a requested spawn waits for update and uses the camera position.
 */
#include "tarvel/plugins/file/tool.hpp"

#include <algorithm>

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/file/components.hpp"
#include "tarvel/scene/placing_tool.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_file {
namespace {

using nlohmann::json;

void option_extent(const json& options, const char* key, float& field) {
  // The floor is applied as a double before narrowing, so 0 gives 1; a string such as "9" leaves
  // the field as it was.
  if (const json* v = utils::json_member(options, key); v && v->is_number())
    field = static_cast<float>(std::max(v->get<double>(), 1.0));
}


}  // namespace

json file_spawn_component(const FileTool& tool, float x, float y) {
  return json{{"type", "file"},
              {"x", utils::json_f32(x)},
              {"y", utils::json_f32(y)},
              {"width", utils::json_f32(tool.width)},
              {"height", utils::json_f32(tool.height)},
              {"label", tool.label},
              {"url", tool.url.value_or("")},
              {"object_key", tool.object_key},
              {"fileName", tool.file_name},
              {"sizeBytes", tool.size_bytes}};
}

void FileTool::apply_options(const json& options) {
  if (!options.is_object()) return;
  option_extent(options, "width", width);
  option_extent(options, "height", height);
  auto given_label = utils::json_string_member(options, "label");
  if (given_label) label = *given_label;
  if (auto text = utils::json_string_member(options, "url"); text && has_visible_text(*text)) url = std::move(*text);
  if (auto key = utils::json_string_member(options, "object_key")) object_key = std::move(*key);
  if (auto name = utils::json_string_member(options, "fileName")) {
    file_name = std::move(*name);
    // Even an empty label counts as given and stays, while a label of 5 does not, so "a.txt" then
    // gives TXT.
    if (!given_label) {
      if (auto derived = file_label_from_name(file_name)) label = std::move(*derived);
    }
  }
  if (const json* size = utils::json_member(options, "sizeBytes"); size && size->is_number_integer()) {
    if (auto n = utils::json_unsigned(*size)) size_bytes = *n;
  }
  // Only true has an effect: a later false does not withdraw a spawn still waiting.
  if (const json* spawn = utils::json_member(options, "spawn"); spawn && *spawn == true) pending_spawn = true;
}

core::ToolResponse FileTool::update(core::ToolContext& ctx) {
  if (!pending_spawn) return {};
  // Cleared before placing, so one request gives one card however often update runs.
  pending_spawn = false;
  const auto at = ctx.input.camera_position;
  return scene::tool_response_placing(utils::JsonBox(file_spawn_component(*this, at.x, at.y)));
}

core::ToolResponse FileTool::handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) {
  if (const auto* key = std::get_if<core::KeyDown>(&event)) {
    if (key->code != "Escape") return {};
    core::ToolResponse r = core::tool_response_consumed();
    r.next_tool = "select";
    return r;
  }
  // Other buttons return an empty response, so the event stays unconsumed.
  const auto* down = std::get_if<core::PointerDown>(&event);
  if (!down || down->button != 0) return {};
  const auto at = ctx.input.world_position;
  return scene::tool_response_placing(utils::JsonBox(file_spawn_component(*this, at.x, at.y)));
}

}  // namespace tarvel::plugin_file
