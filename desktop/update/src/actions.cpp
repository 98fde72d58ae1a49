/*
 * Turns application state and media JSON into tasks and board commands. Downloads follow one
 * pattern: the URL is built first, the blocking fetch runs on the pool, and a second function
 * turns its result into a message that carries the emoji flag, so the receiver knows which icon
 * set it belongs to. Failed downloads still answer, with empty data. The media starters share one
 * template that reads the JSON and checks that there is a board and a source.
 */
#include "actions.hpp"

#include <utility>

#include "tarvel/client/api_client.hpp"
#include "tarvel/desktop/board/board_commands.hpp"
#include "tarvel/desktop/board/controls.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/network/export_tasks.hpp"
#include "tarvel/desktop/network/task_option_tasks.hpp"
#include "tarvel/desktop/shell/base_urls.hpp"
#include "tarvel/desktop/state/message_service_payloads.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/net/fetch.hpp"
#include "tarvel/utils/tasks/blocking.hpp"

namespace tarvel::desktop {
namespace {

// What a download needs from a media object; a missing or wrongly typed field keeps its zero or
// empty default.
struct MediaFields {
  float duration = 0;
  std::string object_key;
  std::string url;
};

// Checks each type before reading, because get would throw on a mismatch. For example,
// {"duration": "3", "url": "u"} gives duration 0, an empty object_key and url "u".
MediaFields media_fields(const nlohmann::json& media) {
  MediaFields f;
  if (!media.is_object()) return f;
  if (auto it = media.find("duration"); it != media.end() && it->is_number()) f.duration = it->get<float>();
  if (auto it = media.find("object_key"); it != media.end() && it->is_string()) f.object_key = it->get<std::string>();
  if (auto it = media.find("url"); it != media.end() && it->is_string()) f.url = it->get<std::string>();
  return f;
}

// Accepts integers as well as fractions, so {"time": 2} gives 2.0; a missing key, a string or a
// media value that is not an object gives 0.
float number_or_zero(const nlohmann::json& media, std::string_view key) {
  if (!media.is_object()) return 0;
  auto it = media.find(key);
  return it != media.end() && it->is_number() ? it->get<float>() : 0.0f;
}

// Start is audio_source_task or video_source_task; both are called with the same argument order,
// so a change to one signature has to be made to the other as well.
template <class Start>
std::optional<AppTask> start_media_task(const AppState& state, std::uint64_t element_id, const nlohmann::json& media,
                                        Start start) {
  auto board_id = active_board_tab_id(state);
  if (!board_id) return std::nullopt;
  MediaFields f = media_fields(media);
  // Either one is enough to go on; the source task receives both and an empty string for the one
  // that is absent.
  if (f.object_key.empty() && f.url.empty()) return std::nullopt;
  return start(shell::api_base(), state.auth_token, std::move(*board_id), std::move(f.object_key), std::move(f.url),
               element_id, f.duration);
}

}  // namespace

void apply_sticker_tool_options(const AppState& state) {
  // The stack flag only picks the tool's name; both tools get the same options.
  board::set_board_tool(state.sticker_stack ? "sticker-stack" : "sticker",
                        nlohmann::json{{"authorDisplayName", ""}, {"authorUserId", ""}, {"color", state.sticker_color}});
}

void toggle_reaction_as_current_user(const AppState& state, std::uint64_t sticker_id, std::string_view emoji) {
  if (!state.current_user || state.current_user->id.empty()) return;
  board::toggle_sticker_reaction(sticker_id, emoji, state.current_user->id, state.current_user->display_name);
}

std::string_view icon_set_folder(bool emoji) { return emoji ? "emoji/smiles" : "svg"; }

std::string icon_manifest_url(std::string_view asset_base, bool emoji) {
  // Trailing slashes are cut from the base, so a base with or without one gives the same single
  // slash before "assets".
  return std::string(shell::without_trailing_slashes(asset_base)) + "/assets/" + std::string(icon_set_folder(emoji)) +
         "/manifest.json";
}

std::string icon_svg_url(std::string_view asset_base, bool emoji, std::string_view name) {
  // Encoding keeps the name within one path segment: "a b" ends in "a%20b.svg", and a slash inside
  // a name becomes %2F.
  return std::string(shell::without_trailing_slashes(asset_base)) + "/assets/" + std::string(icon_set_folder(emoji)) +
         "/" + client::percent_encode_component(name) + ".svg";
}

std::vector<std::string> manifest_names(std::string_view text) {
  // With exceptions turned off, malformed text yields a discarded value, which is not an array and
  // so ends in the empty list below.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  std::vector<std::string> names;
  if (!doc.is_array()) return names;
  names.reserve(doc.size());
  for (auto& item : doc) {
    // One wrong item drops the whole list: ["a", 1] gives no names, not just "a".
    if (!item.is_string()) return {};
    // Moves the string out of the document, which is local and not read again.
    names.push_back(std::move(item.get_ref<std::string&>()));
  }
  return names;
}

AppTask load_icon_manifest(std::string asset_base, bool emoji) {
  std::string url = icon_manifest_url(asset_base, emoji);
  // The closure owns its URL, since it runs on a pool thread after this function has returned.
  auto work = [url = std::move(url)] {
    auto text = utils::net::fetch_text(url, utils::net::kAssetIndexCap);
    if (!text) {
      utils::log(utils::LogLevel::Warn, "tarvel::actions", "svg manifest fetch failed: " + text.error());
      return std::vector<std::string>{};
    }
    return manifest_names(*text);
  };
  return AppTask::perform(utils::tasks::on_blocking_pool(std::move(work)), [emoji](std::vector<std::string> names) {
    return Message(Message::IconManifestLoaded{std::move(names), emoji});
  });
}

AppTask load_icon_svg(std::string asset_base, bool emoji, std::string name) {
  // Built before the name is moved into the message closure further down.
  std::string url = icon_svg_url(asset_base, emoji, name);
  auto work = [url = std::move(url)] {
    auto bytes = utils::net::fetch_bytes(url, utils::net::kIconCap);
    // A failure and an empty file look the same to the receiver: no bytes.
    return bytes ? std::vector<std::uint8_t>(bytes->begin(), bytes->end()) : std::vector<std::uint8_t>{};
  };
  return AppTask::perform(utils::tasks::on_blocking_pool(std::move(work)),
                          [emoji, name = std::move(name)](std::vector<std::uint8_t> svg) mutable {
                            // Mutable, so that the captured name can be moved into the message
                            // instead of copied.
                            return Message(Message::PickerItemLoaded{std::move(name), std::move(svg), emoji});
                          });
}

std::optional<AppTask> load_task_options(const AppState& state) {
  if (!state.task_options_board_id) return std::nullopt;
  return task_options_task(shell::api_base(), state.auth_token, *state.task_options_board_id);
}

std::optional<AppTask> start_audio_task(const AppState& state, std::uint64_t element_id, const nlohmann::json& media) {
  return start_media_task(state, element_id, media, audio_source_task);
}

std::optional<AppTask> start_video_task(const AppState& state, std::uint64_t element_id, const nlohmann::json& media) {
  return start_media_task(state, element_id, media, video_source_task);
}

// The position and duration recorded here come from the same JSON the download reads. The record
// is written before the task is created, so it is in the state by the time the download can
// answer.
std::optional<AppTask> start_shared_media_playback(AppState& state, std::uint64_t element_id, bool video,
                                                   const nlohmann::json& media) {
  PendingMediaStart start;
  start.element_id = element_id;
  // A point on the board clock in milliseconds: pressed at 10000, playback is due at 10700.
  start.start_at_ms = board::now_ms() + 700.0;
  start.position = number_or_zero(media, "time");
  start.duration = number_or_zero(media, "duration");
  start.video = video;
  // Replaces an earlier pending start, so at most one is waiting.
  state.pending_media_start = std::move(start);
  return video ? start_video_task(state, element_id, media) : start_audio_task(state, element_id, media);
}

}  // namespace tarvel::desktop
