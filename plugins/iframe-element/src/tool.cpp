/*
 * Places new embeds on the board. apply_options turns the options into a pending component, which
 * a click then spawns at the pointer, or update spawns at the camera position when the options ask
 * for it. Both go through place, which switches back to the select tool.
 */
#include "tarvel/plugins/iframe-element/tool.hpp"

#include "tarvel/core/world_command.hpp"
#include "tarvel/plugins/iframe-element/components.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_iframe_element {
namespace {

using nlohmann::json;

core::ToolResponse place(const std::optional<json>& pending, float x, float y) {
  if (!pending) return core::tool_response_empty();
  // Works on a copy, so the pending embed keeps its options and can be placed again.
  json component = *pending;
  component["x"] = utils::json_f32(x);
  component["y"] = utils::json_f32(y);
  core::ToolResponse r = core::tool_response_consumed();
  r.commands.push_back(core::WorldCommand::Spawn{0, {utils::JsonBox(std::move(component))}});
  r.next_tool = "select";
  return r;
}

}  // namespace

void IframeTool::apply_options(const json& options) {
  const std::optional<std::string> url = utils::json_string_member(options, "url");
  // Options without a url leave the earlier pending embed and spawn flag as they were.
  if (!url || url->empty()) return;
  json c{{"type", "iframe.source"}, {"url", *url}};
  c["embed_url"] = utils::json_string_member(options, "embed_url").value_or(*url);
  for (const char* key : {"preview_url", "preview_object_key", "favicon_url", "title", "provider"})
    c[key] = utils::json_string_member(options, key).value_or("");
  c["kind"] = utils::json_string_member(options, "kind").value_or("site");
  // A value that is not a number gives way to the default; numbers pass through without a range
  // check here.
  const auto number = [&](const char* key, float fallback) -> json {
    const json* v = utils::json_member(options, key);
    return v && v->is_number() ? *v : json(fallback);
  };
  c["width"] = number("width", kDefaultEmbedWidth);
  c["height"] = number("height", kDefaultEmbedHeight);
  c["zIndex"] = 1;
  pending = std::move(c);
  const json* s = utils::json_member(options, "spawn");
  spawn = s && s->is_boolean() && s->get<bool>();
}

core::ToolResponse IframeTool::update(core::ToolContext& ctx) {
  // The exchange clears the flag, so one request spawns one embed however often update runs.
  if (!std::exchange(spawn, false)) return core::tool_response_empty();
  return place(pending, ctx.input.camera_position.x, ctx.input.camera_position.y);
}

core::ToolResponse IframeTool::handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) {
  if (const auto* key = std::get_if<core::KeyDown>(&event)) {
    // Escape leaves the tool but does not clear the pending embed.
    if (key->key != "Escape") return core::tool_response_empty();
    core::ToolResponse r = core::tool_response_consumed();
    r.next_tool = "select";
    return r;
  }
  const auto* down = std::get_if<core::PointerDown>(&event);
  if (!down || down->button != 0) return core::tool_response_empty();
  return place(pending, ctx.input.world_position.x, ctx.input.world_position.y);
}

}  // namespace tarvel::plugin_iframe_element
