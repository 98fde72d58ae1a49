/*
 * Places audio cards from a tool whose fields are filled by apply_options. A card comes either
 * from update, once at the camera's position after a spawn request, or from handle_input at the
 * pressed point. Both ways need a url and end in place, which queues the spawn command and
 * switches to the select tool.
 */
#include "tarvel/plugins/audio-element/tool.hpp"

#include <algorithm>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/world_command.hpp"
#include "tarvel/plugins/audio-element/components.hpp"
#include "tarvel/plugins/audio-element/media_card.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_audio_element {
namespace {

using nlohmann::json;

// An empty string counts as blank too, because all_of holds for an empty range.
bool blank(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

core::ToolResponse place(const AudioTool& tool, float x, float y) {
  core::ToolResponse r = core::tool_response_consumed();
  r.commands.push_back(core::WorldCommand::Spawn{0, {utils::JsonBox(audio_spawn_component(tool, x, y))}});
  r.next_tool = "select";
  return r;
}

}  // namespace

json audio_spawn_component(const AudioTool& tool, float x, float y) {
  return json{{"type", "audio.source"},
              {"url", tool.url.value_or("")},
              {"object_key", tool.object_key},
              {"filename", tool.filename},
              {"duration", utils::json_f32(tool.duration)},
              {"width", kDefaultCardWidth},
              {"height", kDefaultCardHeight},
              {"x", utils::json_f32(x)},
              {"y", utils::json_f32(y)},
              {"zIndex", 1}};
}

void AudioTool::apply_options(const json& options) {
  // Options are merged: a missing key keeps the earlier value, and so does a blank url.
  if (auto u = utils::json_string_member(options, "url"); u && !blank(*u)) url = std::move(*u);
  if (auto k = utils::json_string_member(options, "object_key")) object_key = std::move(*k);
  if (auto f = utils::json_string_member(options, "filename")) filename = std::move(*f);
  if (auto d = utils::json_f32_member(options, "duration")) duration = std::max(*d, 0.0f);
  if (const json* s = utils::json_member(options, "spawn"); s && s->is_boolean() && s->get<bool>()) spawn = true;
}

core::ToolResponse AudioTool::update(core::ToolContext& ctx) {
  // The exchange comes first, so the request is used up even without a url, and a url set later
  // does not set off a late spawn.
  if (!std::exchange(spawn, false) || !url) return core::tool_response_empty();
  return place(*this, ctx.input.camera_position.x, ctx.input.camera_position.y);
}

core::ToolResponse AudioTool::handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) {
  return media_tool_input(ctx, event, url.has_value(), [&](float x, float y) { return place(*this, x, y); });
}

}  // namespace tarvel::plugin_audio_element
