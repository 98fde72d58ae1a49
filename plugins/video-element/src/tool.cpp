/*
 * Keeps the chosen video and turns it into a spawn command for a video card. apply_options stores
 * what the host passes as JSON; after that either update places the card at the camera position,
 * if a spawn was asked for, or handle_input leaves it to media_tool_input to call back with a
 * point. Both paths end in place, which builds the component with video_spawn_component and names
 * select as the next tool.
 */
#include "tarvel/plugins/video-element/tool.hpp"

#include <algorithm>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/world_command.hpp"
#include "tarvel/plugins/audio-element/media_card.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_video_element {
namespace {

using nlohmann::json;

bool blank(std::string_view s) {
  return std::ranges::all_of(s, [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

core::ToolResponse place(const VideoTool& tool, float x, float y) {
  core::ToolResponse r = core::tool_response_consumed();
  r.commands.push_back(core::WorldCommand::Spawn{0, {utils::JsonBox(video_spawn_component(tool, x, y))}});
  r.next_tool = "select";
  return r;
}

void take_string(const json& options, std::string_view key, std::string& field) {
  if (auto s = utils::json_string_member(options, key)) field = std::move(*s);
}

}  // namespace

json video_spawn_component(const VideoTool& tool, float x, float y) {
  return json{{"type", "video.source"},
              {"url", tool.url.value_or("")},
              {"poster_url", tool.poster_url},
              {"object_key", tool.object_key},
              {"poster_object_key", tool.poster_object_key},
              {"filename", tool.filename},
              {"duration", utils::json_f32(tool.duration)},
              {"width", utils::json_f32(tool.width)},
              {"height", utils::json_f32(tool.height)},
              {"x", utils::json_f32(x)},
              {"y", utils::json_f32(y)},
              {"zIndex", 1}};
}

// Options merge into what the tool already holds: a missing member leaves its field alone, and so
// does a blank url. Numbers are clamped, a duration of -5 to 0 and a width of 0 to 1. Only a spawn
// of true has an effect; false does not clear an earlier request.
void VideoTool::apply_options(const json& options) {
  if (auto u = utils::json_string_member(options, "url"); u && !blank(*u)) url = std::move(*u);
  take_string(options, "poster_url", poster_url);
  take_string(options, "object_key", object_key);
  take_string(options, "poster_object_key", poster_object_key);
  take_string(options, "filename", filename);
  if (auto d = utils::json_f32_member(options, "duration")) duration = std::max(*d, 0.0f);
  if (auto w = utils::json_f32_member(options, "width")) width = std::max(*w, 1.0f);
  if (auto h = utils::json_f32_member(options, "height")) height = std::max(*h, 1.0f);
  if (const json* s = utils::json_member(options, "spawn"); s && s->is_boolean() && s->get<bool>()) spawn = true;
}

core::ToolResponse VideoTool::update(core::ToolContext& ctx) {
  // The exchange stands first so that the request is used up even without a url; otherwise a url
  // set later would spawn a card at once.
  if (!std::exchange(spawn, false) || !url) return core::tool_response_empty();
  return place(*this, ctx.input.camera_position.x, ctx.input.camera_position.y);
}

core::ToolResponse VideoTool::handle_input(core::ToolContext& ctx, const core::ToolInputEvent& event) {
  return plugin_audio_element::media_tool_input(ctx, event, url.has_value(),
                                                [&](float x, float y) { return place(*this, x, y); });
}

}  // namespace tarvel::plugin_video_element
