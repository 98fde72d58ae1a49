/*
 * Routes events raised by the canvas host, either out to the realtime channel or into thread-local
 * queues and slots that are read separately. The handler first deals with events it knows by name,
 * then offers the rest to the embed and link checks, and only then sorts what remains into queues
 * by name, so the order of its branches decides who gets an event. Payloads are checked before
 * they are queued for embeds, links and plugin selections, and a malformed one is dropped without
 * an error. Code that reads a queue has to run on the thread that handled the event.
 */
#include "tarvel/desktop/board/board_api.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "tarvel/desktop/board/web_urls.hpp"
#include "tarvel/utils/json_access.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/text/whitespace.hpp"

#include "log_targets.hpp"

namespace tarvel::desktop::board {

// Each use defines an accessor that returns a reference to its own thread-local value, so callers
// both fill and empty the queue through the same function.
#define TARVEL_BOARD_QUEUE(type, name) \
  type& name() {                       \
    thread_local type value;           \
    return value;                      \
  }

TARVEL_BOARD_QUEUE(std::vector<PendingLocalCommit>, pending_local_commits_tls)
TARVEL_BOARD_QUEUE(std::optional<std::string>, host_tool_tls)
TARVEL_BOARD_QUEUE(std::vector<BoardApiEvent>, host_board_api_events_tls)
TARVEL_BOARD_QUEUE(std::vector<EmbedActivation>, host_embed_activations_tls)
TARVEL_BOARD_QUEUE(std::vector<std::string>, host_external_urls_tls)
TARVEL_BOARD_QUEUE(std::vector<NamedHostEvent>, host_media_events_tls)
TARVEL_BOARD_QUEUE(std::vector<NamedHostEvent>, host_reaction_events_tls)
TARVEL_BOARD_QUEUE(std::vector<nlohmann::json>, host_vote_events_tls)
TARVEL_BOARD_QUEUE(std::vector<NamedHostEvent>, host_table_events_tls)
TARVEL_BOARD_QUEUE(std::vector<NamedHostEvent>, host_mindmap_events_tls)
TARVEL_BOARD_QUEUE(std::vector<std::string>, host_font_status_tls)

#undef TARVEL_BOARD_QUEUE

std::optional<std::string> take_reported_tool() { return std::exchange(host_tool_tls(), std::nullopt); }

namespace {

// Turns a plugin selection payload into a queued event. It needs a plugin name that is not blank
// and at least one readable id; otherwise nothing is queued.
void board_api_event(nlohmann::json payload) {
  auto plugin = utils::json_string_member(payload, "plugin");
  if (!plugin) return;
  std::string name(utils::trim_whitespace(*plugin));
  if (name.empty()) return;
  const nlohmann::json* ids = nullptr;
  // The snake_case key wins when both spellings are present, even if its value then turns out not
  // to be an array.
  if (auto it = payload.find("entity_ids"); it != payload.end()) {
    ids = &*it;
  } else if (auto alt = payload.find("entityIds"); alt != payload.end()) {
    ids = &*alt;
  }
  if (!ids || !ids->is_array()) return;
  std::vector<std::uint64_t> entity_ids;
  for (const auto& v : *ids) {
    // Entries that are not unsigned ids are skipped one by one, so [7, "x", 9] still yields 7 and
    // 9.
    if (auto id = json_unsigned(v)) entity_ids.push_back(*id);
  }
  if (entity_ids.empty()) return;
  auto data = payload.find("data");
  host_board_api_events_tls().push_back(
      BoardApiEvent{std::move(name), std::move(entity_ids), data == payload.end() ? nlohmann::json() : *data});
}

// Reads a rectangle given as fractions of the surface, where 1 is the full width or height. One
// missing or non-finite number rejects the whole rectangle.
std::optional<std::array<float, 4>> surface_rect(const nlohmann::json& payload) {
  auto it = payload.find("surface_rect");
  if (it == payload.end() || !it->is_object()) return std::nullopt;
  std::array<float, 4> r{};
  const char* keys[] = {"x", "y", "width", "height"};
  for (std::size_t i = 0; i < 4; ++i) {
    auto v = it->find(keys[i]);
    auto f = v == it->end() ? std::nullopt : json_finite_f32(*v);
    if (!f) return std::nullopt;
    r[i] = *f;
  }
  const auto [x, y, w, h] = r;
  // The small excess over 1 absorbs float rounding: x 0.7 with width 0.3 passes even if the sum
  // lands just above 1, while x 0.8 with width 0.3 fails.
  if (!(y + h <= 1.0001f && x + w <= 1.0001f && x >= 0.0f && y >= 0.0f && w > 0.0f && h > 0.0f)) return std::nullopt;
  return r;
}

// Absent is a valid "none"; a present value must be a sane pixel size.
std::optional<std::optional<std::pair<float, float>>> surface_viewport(const nlohmann::json& payload) {
  auto it = payload.find("surface_viewport");
  // The outer optional tells whether the payload is acceptable and the inner one whether a size
  // was given, so this result means valid but without a size.
  if (it == payload.end()) return std::optional<std::optional<std::pair<float, float>>>(std::in_place, std::nullopt);
  if (!it->is_object()) return std::nullopt;
  auto w = it->find("width");
  auto h = it->find("height");
  if (w == it->end() || h == it->end()) return std::nullopt;
  // Read one after the other: GCC 12 at -O3 takes two optionals in one test for uninitialised.
  const std::optional<float> read_w = json_finite_f32(*w);
  if (!read_w) return std::nullopt;
  const float fw = *read_w;
  const std::optional<float> read_h = json_finite_f32(*h);
  if (!read_h) return std::nullopt;
  const float fh = *read_h;
  if (fw < 320.0f || fw > 4096.0f || fh < 180.0f || fh > 4096.0f) return std::nullopt;
  return std::optional<std::optional<std::pair<float, float>>>(std::in_place, std::pair{fw, fh});
}

// Builds an activation only if each part checks out: the entity id, a YouTube watch address, a
// player address, the rectangle and the viewport. One failure gives none, and the caller may then
// still treat the external address as an ordinary link.
std::optional<EmbedActivation> embed_activation(const std::string& board_id, const nlohmann::json& payload) {
  auto entity_it = payload.find("entity");
  auto entity = entity_it == payload.end() ? std::nullopt : json_unsigned(*entity_it);
  if (!entity) return std::nullopt;
  auto external = utils::json_string_member(payload, "external_url");
  if (!external) return std::nullopt;
  auto url = canonical_youtube_watch_url(*external);
  if (!url) return std::nullopt;
  // Without an embed_url of its own, the payload's canonical watch address is used to derive the
  // player address.
  const std::string candidate = utils::json_string_member(payload, "embed_url").value_or(*url);
  auto embed_url = embed_player_url(candidate, asset_base_origin());
  if (!embed_url) return std::nullopt;
  auto rect = surface_rect(payload);
  if (!rect) return std::nullopt;
  auto viewport = surface_viewport(payload);
  if (!viewport) return std::nullopt;
  return EmbedActivation{board_id, std::move(*url), std::move(*embed_url), *entity, *rect,
                         *viewport};
}

// True when the event was used up (embedded, or its link handed to the browser).
bool route_embed_activation(const std::string& board_id, const nlohmann::json& payload) {
  if (!payload.is_object()) return false;
  if (auto activation = embed_activation(board_id, payload)) {
    host_embed_activations_tls().push_back(std::move(*activation));
    return true;
  }
  auto external = utils::json_string_member(payload, "external_url");
  auto url = external ? parse_http_url(*external) : std::nullopt;
  // Returning false leaves the event to the handler's later branches.
  if (!url) return false;
  host_external_urls_tls().push_back(std::move(*url));
  return true;
}

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::ranges::find(names, name) != names.end();
}

}  // namespace

int unit_channel_to_byte(const nlohmann::json& values, std::size_t index) {
  const nlohmann::json& v = values.at(index);
  // A value that is not a number, or is NaN, counts as 0, and the range is clamped before scaling.
  // For example, 0.5 becomes 127.5 and rounds to 128, while 1.7 becomes 255. The index must exist,
  // because at() throws otherwise.
  const double unit = v.is_number() ? v.get<double>() : 0.0;
  const double byte = std::round(std::clamp(std::isnan(unit) ? 0.0 : unit, 0.0, 1.0) * 255.0);
  return static_cast<int>(std::clamp(byte, 0.0, 255.0));
}

void ops_into_payload(nlohmann::json& payload, std::optional<std::vector<core::YrsMutation>>& ops) {
  // The mutations are carried inside the payload under "ops"; a payload that is not an object
  // cannot hold them, and they are discarded. The optional is emptied either way, so the caller is
  // not left with a moved-from vector.
  if (ops && payload.is_object()) payload["ops"] = core::yrs_mutations_to_json(std::move(*ops));
  ops.reset();
}

void handle_host_event(const HostEventRoute& route, core::HostEvent event) {
  const std::string& name = event.name;
  // Handled ahead of the payload check because a missing payload has a meaning here: it leaves the
  // list empty, which reads as no fonts loading.
  if (name == "font_status") {
    std::vector<std::string> fonts;
    if (event.payload) {
      const nlohmann::json& p = event.payload->get();
      if (auto it = p.is_object() ? p.find("loadingFonts") : p.end(); p.is_object() && it != p.end() && it->is_array()) {
        for (const auto& f : *it)
          if (f.is_string()) fonts.push_back(f.get<std::string>());
      }
    }
    // The board screen marks text controls while their font loads; the change is worth a line.
    if (fonts != host_font_status_tls()) {
      std::string line = fonts.empty() ? "fonts loaded" : "fonts loading:";
      for (const auto& f : fonts) line += " " + f;
      utils::log(utils::LogLevel::Info, kActorLogTarget, line);
    }
    host_font_status_tls() = std::move(fonts);
    return;
  }
  if (!event.payload) return;
  nlohmann::json payload = event.payload->take();
  if (name == "world_commit" || name == "board_commit") {
    auto id = utils::json_string_member(payload, "client_event_id");
    std::optional<std::vector<core::YrsMutation>> ops;
    if (event.ops) ops = std::move(event.ops->ops);
    // With canonical routing, a world commit is parked locally together with its entity values and
    // mutations instead of being sent. A board_commit goes out directly in both modes.
    if (route.canonical && name == "world_commit") {
      pending_local_commits_tls().push_back(PendingLocalCommit{route.board_id, std::move(payload), event.entity_values, std::move(ops)});
      return;
    }
    ops_into_payload(payload, ops);
    (void)route.outgoing.send(client::RealtimeOutgoing::Commit{client::PendingCommit{name, std::move(payload), std::move(id), {}}});
    return;
  }
  if (name == "preview") {
    // Stamps the preview with this session's id, replacing a client_id already in the payload.
    if (payload.is_object()) payload["client_id"] = route.session_id;
    (void)route.outgoing.send(client::RealtimeOutgoing::Preview{std::move(payload)});
    return;
  }
  if (name == "tool") {
    if (auto tool = utils::json_string_member(payload, "tool")) host_tool_tls() = std::move(*tool);
    return;
  }
  if (name == "plugin_selection_update") {
    board_api_event(std::move(payload));
    return;
  }
  // Runs before the name checks below, so a remaining event of whatever name is used up here if
  // its external_url is usable. A video_play with such an address does not reach the media queue.
  if (route_embed_activation(route.board_id, payload)) return;
  // A badge's address outside this board goes to the system browser, under the address rule.
  if (name == "link_click") {
    // A click flagged as flown ends here and queues no address.
    if (payload.is_object() && payload.value("flown", false)) return;
    auto address = utils::json_string_member(payload, "url");
    if (auto url = address ? parse_http_url(*address) : std::nullopt) host_external_urls_tls().push_back(std::move(*url));
    return;
  }
  if (is_one_of(name, {"audio_play", "audio_seek", "video_play"})) {
    host_media_events_tls().push_back(NamedHostEvent{name, std::move(payload)});
  } else if (is_one_of(name, {"reaction_click", "reaction_badge_click"})) {
    host_reaction_events_tls().push_back(NamedHostEvent{name, std::move(payload)});
  } else if (name == "vote_cast") {
    host_vote_events_tls().push_back(std::move(payload));
  } else if (is_one_of(name, {"table_select_column", "table_select_row", "table_add_column", "table_add_row"})) {
    host_table_events_tls().push_back(NamedHostEvent{name, std::move(payload)});
  } else if (is_one_of(name, {"mindmap_add_child", "mindmap_add_sibling", "mindmap_add_branch",
                              "mindmap_toggle_collapse"})) {
    host_mindmap_events_tls().push_back(NamedHostEvent{name, std::move(payload)});
  }
}

}  // namespace tarvel::desktop::board
