// The tick's steps that hand the canvas's queued requests to the board commands:
// property patches, media controls, sticker reactions and table lines.
#include "board_queues.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "actions.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/board/board_commands.hpp"
#include "tarvel/desktop/board/collaboration.hpp"
#include "tarvel/desktop/board/web_urls.hpp"
#include "tarvel/desktop/media/audio_playback.hpp"
#include "tarvel/desktop/media/video_playback.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

std::optional<std::uint64_t> index_of(const json& payload, const char* key) {
  auto it = payload.is_object() ? payload.find(key) : payload.end();
  if (!payload.is_object() || it == payload.end()) return std::nullopt;
  return board::json_unsigned(*it);
}

std::optional<std::uint64_t> nonzero_id(const json& payload, const char* key) {
  const auto id = index_of(payload, key);
  return id == std::uint64_t{0} ? std::nullopt : id;
}

float number_or_zero(const json& payload, const char* key) {
  auto it = payload.find(key);
  return it != payload.end() && it->is_number() ? it->get<float>() : 0.0f;
}

}  // namespace

void apply_property_patches(TickContext&) {
  for (auto& event : board::take_queue(board::host_board_api_events_tls())) {
    board::apply_element_props(event.plugin, event.entity_ids, std::move(event.data));
  }
}

namespace {

std::string string_or_empty(const json& payload, const char* key) {
  auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Where a click on the element's progress bar falls along it, from 0 at its start to 1.
// The pointer's place along the bar over its length. Cards send a unit direction and the
// length as "barLen"; a payload without it carries the length in the direction itself.
float seek_fraction(const json& p) {
  const float dx = number_or_zero(p, "barDirX"), dy = number_or_zero(p, "barDirY");
  const float along = (number_or_zero(p, "worldX") - number_or_zero(p, "barStartX")) * dx +
                      (number_or_zero(p, "worldY") - number_or_zero(p, "barStartY")) * dy;
  const float length = p.contains("barLen") ? number_or_zero(p, "barLen") : dx * dx + dy * dy;
  if (!(length > 0.0f)) return 0.0f;
  return std::clamp(along / length, 0.0f, 1.0f);
}

void send_audio_status_if_shared(std::uint64_t id, bool shared, const json& payload) {
  if (!shared) return;
  if (auto status = media::audio_playback_status(); status && status->entity == id)
    board::send_media_playback(board::build_media_payload(id, "audio", payload, status->position, status->playing));
}

void join_task(TickContext& tick, std::optional<AppTask> task) {
  if (task) tick.tasks.push_back(std::move(*task));
}

// A press on a medium's own play button: the player here answers, and a shared element's
// state goes to the others; a medium not loaded yet starts downloading.
void play_or_start(TickContext& tick, std::uint64_t id, bool video, bool shared, const json& payload) {
  const std::string_view kind = video ? "video" : "audio";
  if (video ? media::is_active_video(id) : media::is_active_audio(id)) {
    if (video) {
      media::toggle_video_pause();
      if (shared)
        board::send_media_playback(
            board::build_media_payload(id, kind, payload, media::video_current_time(), !media::is_video_paused()));
    } else {
      media::toggle_audio_pause();
      send_audio_status_if_shared(id, shared, payload);
    }
  } else if (shared) {
    join_task(tick, start_shared_media_playback(tick.state, id, video, payload));
    board::send_media_playback(board::build_scheduled_media_payload(id, kind, payload));
  } else {
    join_task(tick, video ? start_video_task(tick.state, id, payload) : start_audio_task(tick.state, id, payload));
  }
}

}  // namespace

void apply_media_controls(TickContext& tick) {
  for (const auto& event : board::take_queue(board::host_media_events_tls())) {
    const json& payload = event.payload;
    if (!payload.is_object()) continue;
    const std::uint64_t id = index_of(payload, "entity").value_or(0);
    board::remember_media_playback(id, string_or_empty(payload, "url"), string_or_empty(payload, "object_key"),
                                   number_or_zero(payload, "duration"));
    const bool shared = board::is_media_playback_shared(id);
    if (event.name == "audio_play") {
      play_or_start(tick, id, false, shared, payload);
    } else if (event.name == "video_play") {
      play_or_start(tick, id, true, shared, payload);
    } else if (event.name == "audio_seek" && media::is_active_audio(id)) {
      media::seek_audio(seek_fraction(payload));
      send_audio_status_if_shared(id, shared, payload);
    }
  }
}

void apply_sticker_reactions(TickContext& tick) {
  AppState& state = tick.state;
  for (const auto& event : board::take_queue(board::host_reaction_events_tls())) {
    const auto sticker = nonzero_id(event.payload, "sticker_id");
    if (!sticker) continue;
    if (event.name == "reaction_click") {
      state.reaction_picker =
          ReactionPickerAnchor{*sticker, number_or_zero(event.payload, "x"), number_or_zero(event.payload, "y")};
      continue;
    }
    if (event.name != "reaction_badge_click") continue;
    // A badge press closes the picker whether or not it names an emoji.
    if (auto emoji = event.payload.find("emoji"); emoji != event.payload.end() && emoji->is_string())
      toggle_reaction_as_current_user(state, *sticker, emoji->get<std::string>());
    state.reaction_picker.reset();
  }
}

void apply_table_actions(TickContext&) {
  for (const auto& event : board::take_queue(board::host_table_events_tls())) {
    const auto table = nonzero_id(event.payload, "table_id");
    if (!table) continue;
    if (event.name == "table_add_column" || event.name == "table_add_row") {
      board::add_table_line(*table, event.name == "table_add_column" ? 0 : 1, index_of(event.payload, "position"));
      continue;
    }
    const bool column = event.name == "table_select_column";
    if (auto index = index_of(event.payload, column ? "col" : "row")) board::select_table_line(*table, column ? 0 : 1, *index);
  }
}

}  // namespace tarvel::desktop
