/*
 * Exchanges live presence with the other people on a board: who follows whom, who presents,
 * summons, cursors, laser points and gesture previews. Incoming items are sorted by the member
 * they carry; whatever is no follow, present or summon message is merged into the participant's
 * entry in host.remote_previews, which then drives redraws. Outgoing messages go through the
 * active session's queue, except that replies to a presenter are appended to
 * outgoing_presence_tls(). Both directions share the follow state, whose last_sent_view is cleared
 * when the view has to be sent again.
 */
#include "tarvel/desktop/board/presence.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "tarvel/core/laser_trail.hpp"
#include "tarvel/desktop/board/follow.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/web_urls.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/remote.hpp"
#include "tarvel/renderer/host/selection.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/renderer/tools/select_state.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::desktop::board {

namespace {

using nlohmann::json;

constexpr std::string_view kFollowTarget = "tarvel::board::follow";
constexpr double kPreviewRedrawMs = 1000.0 / 30.0;
constexpr std::array<float, 3> kDefaultLaserColor{0.94f, 0.27f, 0.27f};

// Accepts any JSON value, so callers can probe peer data without checking its shape first. A key
// holding JSON null still gives a pointer, and the pointer is good only while the object stays
// unchanged.
const json* member(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Following nobody is sent as an explicit null target, which the receiving side treats as leaving
// its list of followers.
json follow_payload(const std::optional<std::string>& target) {
  return {{"follow", {{"target", target ? json(*target) : json(nullptr)}}}};
}

// A camera from a peer: a missing or non-numeric value takes its default, but a number
// that is not a usable f32 (or a zoom at or below 0) makes the whole view unusable.
struct PeerView {
  float x = 0.0f, y = 0.0f, zoom = 1.0f;
};
std::optional<PeerView> peer_view(const json& view) {
  PeerView out;
  auto read = [&](const char* key, float& slot) {
    const json* v = member(view, key);
    // Returning true here keeps the default: {"x": 10} becomes x 10, y 0, zoom 1, while {"x": 10,
    // "zoom": 0} is rejected as a whole.
    if (!v || !v->is_number()) return true;
    auto f = json_finite_f32(*v);
    if (!f) return false;
    slot = *f;
    return true;
  };
  if (!read("x", out.x) || !read("y", out.y) || !read("zoom", out.zoom) || !(out.zoom > 0.0f)) return std::nullopt;
  return out;
}

void move_camera(renderer::CanvasHost& host, const json& view) {
  if (auto v = peer_view(view)) renderer::set_camera(host, v->x, v->y, v->zoom);
}

std::string mode_of(const json& payload) {
  const json* mode = member(payload, "mode");
  return mode && mode->is_string() ? mode->get<std::string>() : std::string("cursor");
}

bool is_gesture_mode(std::string_view mode) {
  return mode == "move" || mode == "resize" || mode == "rotate" || mode == "handle";
}

// Two absent members count as equal, and one present against one absent as different.
bool same_member(const json& a, const json& b, const char* key) {
  const json* x = member(a, key);
  const json* y = member(b, key);
  if (!x || !y) return !x && !y;
  return *x == *y;
}

void handle_laser(renderer::CanvasHost& host, const std::string& participant, const json& laser, double now) {
  const json* x = member(laser, "x");
  const json* y = member(laser, "y");
  if (!x || !y || !x->is_number() || !y->is_number()) return;
  auto fx = json_finite_f32(*x);
  auto fy = json_finite_f32(*y);
  if (!fx || !fy) return;
  std::array<float, 3> color = kDefaultLaserColor;
  if (const json* c = member(laser, "color"); c && c->is_array()) {
    // Channels are replaced one by one, so a colour of [1, 0] keeps the default blue of 0.27, and
    // an unusable entry keeps its default as well.
    for (std::size_t i = 0; i < 3 && i < c->size(); ++i) {
      if (auto v = json_finite_f32((*c)[i])) color[i] = *v;
    }
  }
  core::LaserTrails& trails = core::laser_trails_mut(host.world);
  core::laser_trail_add_point(trails, participant, *fx, *fy, now, color);
  // Old points are pruned with the same clock value that stamped the new one.
  core::laser_trails_prune(trails, now);
  host.tool_state().changed = true;
  renderer::request_redraw(host);
}

void refresh_remote_previews(renderer::CanvasHost& host, double now, double interval) {
  const bool cursors = renderer::update_remote_cursors(host, now, interval);
  // Both calls run before their results are combined; folding them into one || expression would
  // skip the locks whenever a cursor changed.
  const bool locks = renderer::apply_remote_locks(host, now);
  if (cursors || locks) renderer::flush_host_events(host);
}

// The payload is taken by value because it is completed from the previous entry and then moved
// into the registry.
void handle_preview(renderer::CanvasHost& host, const std::string& participant, json payload, double now) {
  if (participant.empty()) return;
  if (const json* laser = member(payload, "laser"); laser && laser->is_object()) {
    handle_laser(host, participant, *laser, now);
  }
  const std::string mode = mode_of(payload);
  const json* drag_end = member(payload, "drag_end");
  // A cursor message with drag_end set to true does not count as plain, so it can end a gesture
  // preview that a stray one may not.
  const bool plain_cursor = mode == "cursor" && !payload.contains("transforms") && !payload.contains("handle_edit") &&
                            !(drag_end && drag_end->is_boolean() && drag_end->get<bool>());
  auto& registry = host.remote_previews;
  auto previous = registry.find(participant);
  // A stray cursor message must not end a gesture preview.
  if (plain_cursor && previous != registry.end() && is_gesture_mode(mode_of(previous->second.preview.get()))) return;

  // A gesture message may leave out its edit data; the last known data is carried over so that the
  // preview does not vanish between messages.
  if (previous != registry.end()) {
    const json& before = previous->second.preview.get();
    if ((mode == "move" || mode == "resize" || mode == "rotate") && !payload.contains("transforms")) {
      if (const json* t = member(before, "transforms")) payload["transforms"] = *t;
    }
    if (mode == "handle" && !payload.contains("handle_edit")) {
      if (const json* h = member(before, "handle_edit")) payload["handle_edit"] = *h;
    }
  }
  // These modes end the gesture, so edit data is dropped even if the message itself carried some.
  // From here on, only overlays can make such a message a preview.
  if (mode == "cursor" || mode == "select") {
    payload.erase("transforms");
    payload.erase("handle_edit");
  }
  // A missing or empty name keeps the one already known for this participant.
  std::string name;
  if (const json* n = member(payload, "display_name"); n && n->is_string() && !n->get_ref<const std::string&>().empty()) {
    name = n->get<std::string>();
  } else if (previous != registry.end()) {
    name = previous->second.display_name;
  }
  // The time of the last real change survives repeats: the same transforms arriving at 100 and
  // again at 150 keep 100. The comparison has to happen before the entry is overwritten below.
  double changed = now;
  if (previous != registry.end()) {
    const json& before = previous->second.preview.get();
    if (same_member(before, payload, "transforms") && same_member(before, payload, "handle_edit")) {
      changed = previous->second.last_move_ms;
    }
  }
  // Read these flags before the payload is moved into the registry on insertion.
  const bool has_edit = payload.contains("transforms") || payload.contains("handle_edit");
  const bool has_preview = has_edit || payload.contains("overlays");
  registry.insert_or_assign(participant, renderer::RemotePreview{std::move(name), utils::JsonBox(std::move(payload)), now, changed});

  std::string signature = remote_preview_signature(host);
  auto& resources = host.world.resources();
  const auto* stored = resources.get<RemotePreviewSignature>();
  // The resource is replaced only when the text differs, so a preview that merely moves leaves it
  // alone.
  if (!stored || stored->text != signature) resources.insert(RemotePreviewSignature{std::move(signature)});

  core::ToolState& tools = host.tool_state();
  if (has_preview) {
    // Transforms or handle edits discard the cached select frame; overlays alone leave it in
    // place.
    if (has_edit) tools.remove_named(renderer::tools::kSelectFrameCacheKey);
    tools.changed = true;
    refresh_remote_previews(host, now, 33.0);
    renderer::request_redraw_after(host, kPreviewRedrawMs);
  } else if (mode == "cursor" || mode == "select") {
    // A moving camera re-lays the badges itself, and a drag redraws anyway: cursors may wait longer.
    refresh_remote_previews(host, now, host.camera_moving || tools.drag_texture_requested ? 50.0 : 33.0);
  } else {
    // A gesture whose edit data is still unknown only schedules a redraw.
    renderer::request_redraw_after(host, kPreviewRedrawMs);
  }
}

// The first matching member decides and ends the handling, so a payload carrying both a follow and
// a summon acts only on the follow.
void handle_presence_item(renderer::CanvasHost& host, const std::string& participant, json payload, double now) {
  if (!payload.is_object()) return;
  FollowState& follow = follow_state_tls();
  const std::string& own = own_participant_id_tls();
  if (const json* view = member(payload, "followView")) {
    // Views from anyone but the followed participant are dropped.
    if (follow.followed_user == participant) move_camera(host, *view);
    return;
  }
  if (const json* f = member(payload, "follow")) {
    const json* target = member(*f, "target");
    if (target && target->is_string() && target->get_ref<const std::string&>() == own) {
      // Only a new follower clears the last sent view, so repeated follow messages do not force it
      // out again.
      if (follow.followers.insert(participant).second) follow.last_sent_view.reset();
    } else {
      // A null target or another person's id means the sender no longer follows us.
      follow.followers.erase(participant);
    }
    return;
  }
  if (const json* present = member(payload, "present")) {
    // Only the board owner can present to us, and our own echoed message is ignored.
    if (participant.empty() || participant != follow.board_owner_id || participant == own) return;
    const json* active = member(*present, "active");
    if (active && active->is_boolean() && active->get<bool>()) {
      follow.presenter = participant;
      follow.followed_user = participant;
      follow.following_presenter = true;
      outgoing_presence_tls().push_back(follow_payload(participant));
    } else {
      follow.presenter.reset();
      // The end of a presentation releases the camera only if the presenter was being followed as
      // such; a participant chosen by hand stays followed.
      if (follow.following_presenter) {
        follow.followed_user.reset();
        follow.following_presenter = false;
        outgoing_presence_tls().push_back(follow_payload(std::nullopt));
      }
    }
    return;
  }
  if (const json* summon = member(payload, "summon")) {
    const json* target = member(*summon, "target");
    // A missing or null target addresses everyone. The summon object itself holds x, y and zoom,
    // so it is read as a view.
    if (!target || target->is_null()) move_camera(host, *summon);
    return;
  }
  handle_preview(host, participant, std::move(payload), now);
}

}  // namespace

std::string local_user_name() { return current_user_display_name(); }

// Without an active board or an outgoing queue the message is dropped silently.
void send_presence_json(json payload) {
  (void)with_active_board([&](BoardSession& s) {
    if (s.outgoing) (void)s.outgoing->send(client::RealtimeOutgoing::Preview{std::move(payload)});
    return true;
  });
}

void set_follow_target(const std::string& participant_id, bool from_presentation) {
  FollowState& follow = follow_state_tls();
  // Following one of our own followers is refused, since the two cameras would chase each other.
  if (participant_id.empty() || participant_id == own_participant_id_tls() || follow.followers.contains(participant_id)) {
    return;
  }
  follow.followed_user = participant_id;
  follow.following_presenter = from_presentation;
  send_presence_json(follow_payload(participant_id));
}

BoardFollowState board_follow_state() {
  // The snapshot copies these slots each frame; without one there is no board.
  if (!current_board_shared()) return {};
  const FollowState& f = follow_state_tls();
  return {f.followed_user, f.presenter, f.followers.size(), f.presenting};
}

void follow_participant(const std::string& participant_id) { set_follow_target(participant_id, false); }

void stop_following() {
  FollowState& follow = follow_state_tls();
  // The presenter is kept, so that resume_following_presenter can pick it up again later.
  follow.followed_user.reset();
  follow.following_presenter = false;
  send_presence_json(follow_payload(std::nullopt));
}

void resume_following_presenter() {
  if (auto presenter = follow_state_tls().presenter) set_follow_target(*presenter, true);
}

void toggle_presenting() {
  const bool presenting = !board_follow_state().presenting;
  FollowState& follow = follow_state_tls();
  follow.presenting = presenting;
  send_presence_json({{"present", {{"active", presenting}}}});
  // The next frame sends the view to everyone.
  if (presenting) follow.last_sent_view.reset();
}

void summon_to_my_view(const std::optional<std::string>& target) {
  // Without an active board there is nothing to report; without its queue there is.
  const std::optional<bool> sent = with_active_board([&](BoardSession& s) {
                      if (!s.outgoing || !s.scene) return false;
                      const auto& cam = s.scene->camera_controller;
                      json payload = {{"summon",
                                       {{"target", target ? json(*target) : json(nullptr)},
                                        {"by", ""},
                                        {"byId", s.session_id},
                                        {"x", cam.x},
                                        {"y", cam.y},
                                        {"zoom", cam.zoom}}},
                                      {"client_id", s.session_id}};
                      (void)s.outgoing->send(client::RealtimeOutgoing::Preview{std::move(payload)});
                      return true;
                    });
  // The comparison holds only for a stored false. An empty optional, meaning no active board, is
  // not equal to false and logs nothing, which !sent would not distinguish.
  if (sent == false) utils::log(utils::LogLevel::Warn, kFollowTarget, "summon skipped: no realtime connection");
}

bool go_to_participant(const std::string& participant_id) {
  const auto& presence = remote_presence_tls();
  auto it = presence.find(participant_id);
  if (it == presence.end()) return false;
  const float x = it->second.x, y = it->second.y;
  return with_active_board([&](BoardSession& s) {
           if (!s.scene) return false;
           // The flight goes to the peer's last known position and keeps the current zoom.
           core::camera_fly_to(s.scene->camera_controller, x, y, s.scene->camera_controller.zoom);
           renderer::request_redraw(*s.scene);
           return true;
         }).value_or(false);
}

void handle_presence_items(renderer::CanvasHost& host, std::vector<client::PresenceEvent> items, double now) {
  for (auto& item : items) handle_presence_item(host, item.user_id, std::move(item.payload), now);
}

// Describes which participants show what, not where, so moving a shape does not alter it. One
// entry reads like "u1:move:ttrue:hfalse:ofalse".
std::string remote_preview_signature(const renderer::CanvasHost& host) {
  std::vector<std::string> parts;
  parts.reserve(host.remote_previews.size());
  auto flag = [](const json& p, const char* key) { return p.is_object() && p.contains(key) ? "true" : "false"; };
  for (const auto& [id, entry] : host.remote_previews) {
    const json& p = entry.preview.get();
    parts.push_back(id + ":" + mode_of(p) + ":t" + flag(p, "transforms") + ":h" + flag(p, "handle_edit") + ":o" +
                    flag(p, "overlays"));
  }
  // Sorting makes the text independent of the registry's iteration order, so equal contents
  // compare equal.
  std::ranges::sort(parts);
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += "|";
    out += part;
  }
  return out;
}

}  // namespace tarvel::desktop::board
