/*
 * Runs one frame of a board and holds the per-thread state that goes with it. The first frame
 * turns a waiting loaded board into a session. Each later one sizes the ring of offscreen
 * textures, empties the session's channels into the frame step, draws into the next texture and
 * binds the result for the blit. Presence goes both ways here: received payloads update the remote
 * cursors, while the own cursor, queued payloads and the followed view go out. The snapshot is
 * published last, so it reflects the work of the whole frame. The clock and the blit slots are
 * thread-local, so set them on the thread that runs the frame.
 */
#include "tarvel/desktop/board/actor.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/board/collaboration.hpp"
#include "tarvel/desktop/board/follow.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/loading.hpp"
#include "tarvel/desktop/board/snapshot.hpp"
#include "tarvel/desktop/board/web_urls.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/commits.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/utils/log.hpp"
#include "log_targets.hpp"

namespace tarvel::desktop::board {

namespace {


// Empty until set_now_ms fills it; an empty slot means the system clock.
NowMs& clock_slot() {
  thread_local NowMs clock;
  return clock;
}

// Shared by all threads. Relaxed access is enough because the number stands alone and announces no
// other data.
std::atomic<double>& activity_slot() {
  static std::atomic<double> value{0.0};
  return value;
}

// Drops the fraction. The negated test also sends NaN to 0, and both bounds come before the cast
// because casting a double outside the target's range is undefined behaviour.
std::uint32_t saturate_u32(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

void log_actor_info(const std::string& message) { utils::log(utils::LogLevel::Info, kActorLogTarget, message); }

// Steps 1 and 2: the session exists afterwards, or the frame ends.
bool ensure_session(const FrameInputs& in) {
  if (board_runtimes_tls().find(in.board_id)) return true;
  auto loaded = take_loaded_board(in.board_id);
  if (!loaded) return false;
  log_actor_info("building board " + in.board_id + " (" + std::to_string(in.width) + "x" + std::to_string(in.height) + ")…");
  // Copied now because the board is moved into the session build on the next line.
  board_titles_tls()[in.board_id] = loaded->title;
  auto built = build_board_session(in.device, in.queue, std::move(*loaded));
  if (!built) {
    utils::log(utils::LogLevel::Error, kActorLogTarget, "build board " + in.board_id + " failed: " + built.error());
    return false;
  }
  log_actor_info("board " + in.board_id + " ready");
  // The host sits behind the scene pointer, so this reference stays good when the session is moved
  // into the registry below.
  renderer::CanvasHost& host = *(*built)->scene;
  board_runtimes_tls().insert(in.board_id, std::move(*built));
  // The board frame fills the open-board set, so that activating the board again fetches nothing.
  insert_open_board(in.board_id);
  // Cleared only after the session is registered and the board counts as open, so at no step
  // between is it neither in flight nor open.
  remove_board_in_flight(in.board_id);
  if (auto it = linked_titles_tls().find(in.board_id); it != linked_titles_tls().end()) {
    set_host_board_titles(host, it->second);
  }
  return true;
}

// Step 5: the ring of offscreen targets, rebuilt for a new physical size.
bool size_offscreen_ring(BoardSession& s, const FrameInputs& in) {
  const std::array<std::uint32_t, 2> size{in.width, in.height};
  // The empty check matters after a failed creation: the size may still match the last good one,
  // yet the ring has to be made again.
  if (size == s.viewport_px && !s.offscreen_targets.empty()) return false;
  s.offscreen_targets.clear();
  for (std::size_t i = 0; i < kOffscreenRingSize; ++i) {
    auto texture = in.device.create_texture({.label = "board_offscreen",
                                             .size = {in.width, in.height, 1},
                                             .mip_level_count = 1,
                                             .sample_count = 1,
                                             .format = gpu::TextureFormat::Rgba8UnormSrgb,
                                             // Copies move a kept picture on a pan.
                                             .usage = gpu::TextureUsage::RenderAttachment |
                                                      gpu::TextureUsage::TextureBinding |
                                                      gpu::TextureUsage::CopySrc | gpu::TextureUsage::CopyDst});
    // One refused texture drops the whole ring. The caller ends the frame on an empty ring, and
    // the next frame tries again.
    if (!texture) {
      utils::log(utils::LogLevel::Error, kActorLogTarget, "board_offscreen: " + texture.error().to_string());
      s.offscreen_targets.clear();
      return false;
    }
    gpu::TextureView view = texture->create_view();
    s.offscreen_targets.push_back({std::move(*texture), std::move(view)});
  }
  // The caller advances the index before drawing, so the first picture after a rebuild goes to
  // slot 1 when the ring has more than one.
  s.offscreen_index = 0;
  const auto logical = logical_viewport(in.width, in.height, s.scale_factor);
  renderer::resize_viewport(*s.scene, logical[0], logical[1], s.scale_factor, in.width, in.height);
  s.viewport_px = size;
  return true;
}

// Takes what is queued without waiting, in arrival order; a channel that was never connected gives
// an empty list.
template <class T>
std::vector<T> drain(std::optional<utils::tasks::Receiver<T>>& receiver) {
  std::vector<T> out;
  if (!receiver) return out;
  while (auto item = receiver->try_recv()) out.push_back(std::move(*item));
  return out;
}

// A value that is no object, a missing key and a member of another type all read as the empty
// string.
std::string string_or_empty(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Without a queue the payload is dropped, and the result of the send is ignored: previews are best
// effort.
void send_preview(const BoardSession& s, nlohmann::json payload) {
  if (s.outgoing) (void)s.outgoing->send(client::RealtimeOutgoing::Preview{std::move(payload)});
}

}  // namespace

// ---- frame-time helpers ------------------------------------------------------------------------

double now_ms() {
  if (const NowMs& clock = clock_slot()) return clock();
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// Affects the calling thread only; an empty function brings the system clock back.
void set_now_ms(NowMs clock) { clock_slot() = std::move(clock); }

double board_activity_ms() { return activity_slot().load(std::memory_order_relaxed); }
void set_board_activity_ms(double ms) { activity_slot().store(ms, std::memory_order_relaxed); }

double& board_last_activity_ms_tls() {
  thread_local double value = 0.0;
  return value;
}

std::uint64_t& board_host_counter_copy_tls() {
  thread_local std::uint64_t value = 0;
  return value;
}

// Empty until the first image is bound; after that it keeps the last image that could be bound.
std::optional<gpu::BindGroup>& blit_binding_tls() {
  thread_local std::optional<gpu::BindGroup> binding;
  return binding;
}

// Belongs to the image in the binding above; an empty list means no partial repaint is known, so
// the image counts as drawn whole.
std::vector<renderer::PixelRect>& blit_changed_tls() {
  thread_local std::vector<renderer::PixelRect> changed;
  return changed;
}

// Zero, negative and NaN scales fail the comparison and become 1, so the division in
// logical_viewport has a positive divisor.
float frame_scale(float scale) { return scale > 0.0f ? scale : 1.0f; }

// Physical pixels divided by the scale, rounded, at least 1: 2560 × 1440 at scale 2 gives 1280 ×
// 720, and 1001 at 1.5 gives 667.
std::array<std::uint32_t, 2> logical_viewport(std::uint32_t width, std::uint32_t height, float scale) {
  auto side = [&](std::uint32_t px) { return saturate_u32(std::max(std::round(double(px) / double(scale)), 1.0)); };
  return {side(width), side(height)};
}

// ---- presence ---------------------------------------------------------------------------------

void apply_presence_items(const BoardSession& s, const std::vector<client::PresenceEvent>& items, double now) {
  // One pass per kind of payload member, so an item carrying several of them feeds each. Within a
  // pass arrival order holds, and a participant's last valid position wins.
  auto& presence = remote_presence_tls();
  for (const auto& item : items) {
    const nlohmann::json& p = item.payload;
    if (!p.is_object()) continue;
    const nlohmann::json* point = nullptr;
    if (auto it = p.find("cursor"); it != p.end() && it->is_object()) {
      // A cursor object takes precedence even when it lacks x or y; the laser is not tried then
      // and the item gives no position.
      point = &*it;
    } else if (auto laser = p.find("laser"); laser != p.end() && laser->is_object()) {
      point = &*laser;
    }
    if (!point) continue;
    auto x = point->find("x");
    auto y = point->find("y");
    if (x == point->end() || y == point->end()) continue;
    // A position that is no finite f32 would poison the cursor layout.
    const auto fx = json_finite_f32(*x);
    const auto fy = json_finite_f32(*y);
    if (!fx || !fy) continue;
    presence.insert_or_assign(item.user_id, RemotePresenceEntry{string_or_empty(p, "display_name"), now, *fx, *fy,
                                                                participant_color(item.user_id)});
  }
  for (const auto& item : items) {
    const nlohmann::json& p = item.payload;
    if (!p.is_object()) continue;
    // The sender is named inside the timer itself, while media playback below names it at the top
    // of the payload. Both skip this session's own echoes; voting is taken from everyone.
    if (auto it = p.find("timer"); it != p.end() && string_or_empty(*it, "byId") != s.session_id) {
      board_timer_updates_tls().push_back(*it);
    }
  }
  for (const auto& item : items) {
    if (!item.payload.is_object()) continue;
    if (auto it = item.payload.find("voting"); it != item.payload.end()) board_voting_updates_tls().push_back(*it);
  }
  for (const auto& item : items) {
    const nlohmann::json& p = item.payload;
    if (!p.is_object()) continue;
    if (auto it = p.find("mediaPlayback"); it != p.end() && string_or_empty(p, "client_id") != s.session_id) {
      board_media_playback_updates_tls().push_back(*it);
    }
  }
}

void send_follow_view(const BoardSession& s, double now) {
  FollowState& follow = follow_state_tls();
  if (follow.followers.empty() && !follow.presenting) return;
  const auto& cam = s.scene->camera_controller;
  if (const auto& last = follow.last_sent_view) {
    // Compared with the last view sent, not with the last frame, so a slow drift adds up until it
    // passes the threshold.
    const bool same = std::fabs(cam.x - last->x) <= kFollowViewMoveThreshold &&
                      std::fabs(cam.y - last->y) <= kFollowViewMoveThreshold &&
                      std::fabs(cam.zoom - last->zoom) <= kFollowViewZoomThreshold;
    // A change held back by the interval is not lost: last_sent_view stays as it was, so a later
    // frame finds the difference again.
    if (same || now - last->sent_ms < kFollowViewIntervalMs) return;
  }
  follow.last_sent_view = LastSentView{cam.x, cam.y, cam.zoom, now};
  send_preview(s, {{"followView", {{"x", cam.x}, {"y", cam.y}, {"zoom", cam.zoom}}}});
}

// Only an item with a valid position renews last_seen_ms, so a participant who sends nothing but
// timers or votes still expires.
void expire_presence(double now) {
  std::erase_if(remote_presence_tls(), [now](const auto& kv) { return now - kv.second.last_seen_ms >= kPresenceExpiryMs; });
}

// Presence keeps world positions, and the screen position follows from the camera. The colour
// packs into 24 bits, first component highest: {255, 128, 0} becomes 0xFF8000.
RemoteCursorItem remote_cursor_screen_item(const RemotePresenceEntry& e, const core::Camera& camera) {
  const auto [x, y] = renderer::world_to_screen(camera, e.x, e.y);
  return {e.display_name, x, y, (std::uint32_t{e.color[0]} << 16) | (std::uint32_t{e.color[1]} << 8) | e.color[2]};
}

void rebuild_remote_cursors(const renderer::CanvasHost& host) {
  auto& presence = remote_presence_tls();
  std::vector<RemoteCursorItem> list;
  list.reserve(presence.size());
  for (const auto& [id, e] : presence) list.push_back(remote_cursor_screen_item(e, host.render_camera()));
  remote_cursors_tls() = std::move(list);
}

// ---- the frame --------------------------------------------------------------------------------

namespace {

// One plugin that is not ready is enough for false. The state is logged and stored only when it
// flips, not on every frame.
void check_world_ready(BoardSession& s) {
  bool ready = true;
  for (const auto& p : s.scene->render_plugins()) {
    if (!p->world_ready(s.scene->world)) {
      ready = false;
      break;
    }
  }
  if (ready == s.world_ready) return;
  log_actor_info(std::string("board world_ready = ") + (ready ? "true" : "false") + " (frame " + std::to_string(s.frame_counter) + ")");
  s.world_ready = ready;
}

// The ring's textures each hold a whole picture of their frame: the newest differs from the
// one shown before it at most where it was repainted.
void bind_newest_image(const BoardSession& s, const FrameInputs& in, const gpu::TextureView& view,
                       std::vector<renderer::PixelRect> repainted) {
  auto group = in.device.create_bind_group(
      {"board_blit_bind", in.blit.layout, {{0, view}, {1, in.blit.sampler}}});
  // Cleared before the result is checked: if the bind group is refused, the old image stays bound
  // and must not be paired with parts of the new one.
  blit_changed_tls().clear();
  if (!group) {
    utils::log(utils::LogLevel::Error, kActorLogTarget, "board_blit_bind: " + group.error().to_string());
    return;
  }
  blit_binding_tls() = std::move(*group);
  blit_changed_tls() = std::move(repainted);
  (void)s;
}

}  // namespace

// True only when the frame step drew an image. The early exits come before any channel is drained,
// so queued events wait for the next frame.
bool board_actor_run(const FrameInputs& in) {
  if (!ensure_session(in)) return false;
  BoardRegistry registry = board_runtimes_tls();
  BoardSession* found = registry.find(in.board_id);
  if (!found || !found->scene) return false;
  BoardSession& s = *found;
  renderer::CanvasHost& host = *s.scene;

  // Set before the ring is sized, which computes the logical viewport from it.
  s.scale_factor = frame_scale(in.scale);
  const bool ring_rebuilt = size_offscreen_ring(s, in);
  if (s.offscreen_targets.empty()) return false;
  s.offscreen_index = (s.offscreen_index + 1) % s.offscreen_targets.size();
  const OffscreenTarget target = s.offscreen_targets[s.offscreen_index];

  std::vector<client::RealtimeEvent> inbox = drain(s.inbox);
  // Has to happen before the inbox is moved into the step. The maximum keeps the number from going
  // back: updates 7 then 5 leave 7.
  if (s.writer_state.has_value()) {
    for (const auto& e : inbox) {
      if (const auto* u = std::get_if<client::RemoteUpdate>(&e)) s.observed_seq = std::max(s.observed_seq, u->seq);
    }
  }
  std::vector<client::PresenceEvent> previews = drain(s.named_events);
  if (!inbox.empty() || !previews.empty()) set_board_activity_ms(now_ms());
  std::vector<LocalOperation> operations = drain(s.local_events_rx);
  // Each message is a full list, so only the newest counts.
  if (auto lists = drain(s.participant_updates); !lists.empty()) s.participants = std::move(lists.back());
  if (!previews.empty()) apply_presence_items(s, previews, now_ms());

  // Swapped for an empty list, so input that arrives during the step is kept for the next frame.
  const std::vector<renderer::HostInput> inputs = std::exchange(s.pending_inputs, {});
  bool moved = false;
  std::optional<bool> held;
  for (const auto& input : inputs) {
    if (const auto* p = std::get_if<renderer::PointerInput>(&input)) {
      moved = moved || p->phase == renderer::kPhaseMove;
      // The last pointer input of the frame decides: a move with a button down followed by a
      // release counts as not held, and the cursor is sent.
      held = p->buttons != 0;
    }
  }

  FrameStepInputs step{in.board_id,  std::move(inbox), std::move(previews), std::move(operations), !inputs.empty(),
                       ring_rebuilt, target.view,      in.width,            in.height,        0.0, {}};
  const bool rendered = run_until_board_frame(s, step);

  // At most one cursor payload a frame, however many moves came in.
  if (moved && !held.value_or(false) && s.outgoing) {
    const core::Vec2 at = host.tool_manager.input().world_position;
    send_preview(s, {{"cursor", {{"x", at.x}, {"y", at.y}}}, {"mode", "cursor"}, {"client_id", s.session_id}});
  }
  // Runs after the step so that payloads queued during it leave in the same frame.
  for (auto& payload : std::exchange(outgoing_presence_tls(), {})) send_preview(s, std::move(payload));
  send_follow_view(s, now_ms());
  // Before the rebuild, so that an expired participant leaves no cursor in the new list.
  expire_presence(now_ms());
  rebuild_remote_cursors(host);
  ++s.frame_counter;
  check_world_ready(s);
  // When nothing was drawn, the previous binding stays and the blit goes on showing the last
  // image.
  if (rendered) bind_newest_image(s, in, target.view, std::move(step.repainted));
  // Element marking and the element list look at the world only after it changed.
  (void)scan_board_elements(s);
  // Published even when nothing was drawn, since participants, cursors and readiness may have
  // changed.
  publish_board_shared(build_board_snapshot(s, in.board_id));
  return rendered;
}

}  // namespace tarvel::desktop::board
