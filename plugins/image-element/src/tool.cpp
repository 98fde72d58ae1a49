/*
 * Turns the options handed to the image tool into an "image.source" component and offers it to the
 * scene for placing. Options are stored on the tool first; after that either a requested spawn,
 * taken up by the next update, or a press of pointer button 0 builds the component. Both ways
 * share one builder and need a url, and differ in the point they use: the camera position or the
 * pointer's world position.
 */
#include "tarvel/plugins/image-element/tool.hpp"

#include <algorithm>

#include "tarvel/utils/json.hpp"

#include "tarvel/scene/placing_tool.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_image_element {
namespace {

using nlohmann::json;

// True for an empty string too, since all_of holds on an empty range. The range '\t' to '\r'
// covers tab, line feed, vertical tab, form feed and carriage return.
bool blank(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// A missing or non-numeric value leaves the field as it was. Smaller numbers are raised to 1, so 0
// or -20 gives 1.
void option_extent(const json& options, const char* key, float& field) {
  if (const json* v = utils::json_member(options, key); v && v->is_number())
    field = static_cast<float>(std::max(v->get<double>(), 1.0));
}


}  // namespace

json image_spawn_component(const ImageTool& tool, float x, float y) {
  json out{{"type", "image.source"},
           {"url", tool.url.value_or("")},
           {"object_key", tool.object_key},
           {"width", utils::json_f32(tool.width)},
           {"height", utils::json_f32(tool.height)},
           {"x", utils::json_f32(x)},
           {"y", utils::json_f32(y)},
           {"zIndex", 1}};
  if (!tool.filename.empty()) out["filename"] = tool.filename;
  return out;
}

void ImageTool::apply_options(const json& options) {
  if (!options.is_object()) return;
  // A blank url keeps the earlier one, while an empty object_key or filename does overwrite.
  if (auto text = utils::json_string_member(options, "url"); text && !blank(*text)) url = std::move(*text);
  if (auto key = utils::json_string_member(options, "object_key")) object_key = std::move(*key);
  // An upload names its file; without the name the element would keep an empty one.
  if (auto name = utils::json_string_member(options, "filename")) filename = std::move(*name);
  option_extent(options, "width", width);
  option_extent(options, "height", height);
  // Only the JSON boolean counts: 1 or "true" does not equal true here. A false does not cancel a
  // spawn already pending.
  if (const json* spawn = utils::json_member(options, "spawn"); spawn && *spawn == true) pending_spawn = true;
}

core::ToolResponse ImageTool::update(core::ToolContext& ctx) {
  if (!pending_spawn) return {};
  // Cleared before the url check, so a request without a url is dropped instead of firing once a
  // url arrives.
  pending_spawn = false;
  if (!url) return {};
  const auto at = ctx.input.camera_position;
  return scene::tool_response_placing(utils::JsonBox(image_spawn_component(*this, at.x, at.y)));
}

core::ToolResponse ImageTool::handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) {
  if (const auto* key = std::get_if<core::KeyDown>(&event)) {
    if (key->code != "Escape") return {};
    core::ToolResponse r = core::tool_response_consumed();
    r.next_tool = "select";
    return r;
  }
  const auto* down = std::get_if<core::PointerDown>(&event);
  if (!down || down->button != 0) return {};
  // Without a url the press is still consumed, though nothing is placed.
  if (!url) return core::tool_response_consumed();
  const auto at = ctx.input.world_position;
  return scene::tool_response_placing(utils::JsonBox(image_spawn_component(*this, at.x, at.y)));
}

}  // namespace tarvel::plugin_image_element
