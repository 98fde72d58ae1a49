/*
 * Ends, switches and resets boards in the desktop client, and answers a few questions about the
 * active one. Credentials and the sign-out counter are shared by the whole process, while reload
 * requests are kept per thread and must be taken on the thread that made them. A view save works
 * on a copy of the camera: it goes out on a detached thread when the active board changes, or
 * through the board's runtime, with the caller waiting, when a board closes. Closing takes the
 * session out of the registry before the active id is cleared, so clearing it finds nothing to
 * save again.
 */
#include <algorithm>
#include <atomic>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "tarvel/client/api_client.hpp"
#include "tarvel/client/board_calls.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/board/follow.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/loading.hpp"
#include "tarvel/renderer/host/commits.hpp"

namespace tarvel::desktop::board {

namespace {

// The mutex is held for each read and write of value, so a reader gets an address and a token that
// were set together.
struct CredentialsSlot {
  std::mutex mutex;
  std::optional<SessionCredentials> value;
};
CredentialsSlot& credentials_slot() {
  static CredentialsSlot slot;
  return slot;
}

std::atomic<std::uint64_t>& sign_outs() {
  static std::atomic<std::uint64_t> value{0};
  return value;
}

std::vector<std::string>& reload_requests_tls() {
  thread_local std::vector<std::string> requests;
  return requests;
}

struct ViewSave {
  BoardRest rest;
  float x = 0, y = 0, zoom = 1;
};

// Everything is copied out, so the result may outlive the session or go to another thread. A
// session without rest or scene has nothing to save.
std::optional<ViewSave> view_save_of(const BoardSession& session) {
  if (!session.rest || !session.scene) return std::nullopt;
  const auto& camera = session.scene->camera_controller;
  return ViewSave{*session.rest, camera.x, camera.y, camera.zoom};
}

// A failure to build the client ends the save quietly; the answer is not looked at.
void send_view(const ViewSave& save, const client::ApiClientOptions& options) {
  auto api = client::new_api_client(save.rest.api_base, save.rest.token, options);
  if (!api) return;
  client::save_board_view(*api, save.rest.board_id, save.x, save.y, save.zoom);
}

}  // namespace

void set_session_credentials(std::string api_base, std::optional<std::string> token) {
  auto& slot = credentials_slot();
  std::lock_guard lock(slot.mutex);
  slot.value = SessionCredentials{std::move(api_base), std::move(token)};
}

std::optional<SessionCredentials> session_credentials() {
  auto& slot = credentials_slot();
  std::lock_guard lock(slot.mutex);
  return slot.value;
}

// The acquire load pairs with the increment in forget_all_boards, which comes after the
// credentials are cleared. Two differing readings mean that a sign-out came between them.
std::uint64_t sign_out_generation() { return sign_outs().load(std::memory_order_acquire); }

void set_active_board(const std::optional<std::string>& board_id) {
  const std::optional<std::string> previous = active_board_id();
  if (previous && previous != board_id) {
    auto registry = board_runtimes_tls();
    if (BoardSession* session = registry.find(*previous)) {
      // Switching tabs never waits on the network: nobody waits for this save. It owns
      // copies of what it sends and a thread of its own, because a transfer cannot be
      // abandoned and the board's runtime would wait for it when the board closes.
      if (auto save = view_save_of(*session)) std::thread([save = std::move(*save)] { send_view(save, {}); }).detach();
    }
  }
  active_board_id_tls() = board_id.value_or(std::string());
  // Presence, cursors and the host tool are reset on each call, even when the same id is set
  // again.
  remote_presence_tls().clear();
  remote_cursors_tls().clear();
  host_tool_tls().reset();
}

void save_board_view_blocking(const std::string& board_id) {
  auto registry = board_runtimes_tls();
  BoardSession* session = registry.find(board_id);
  if (!session || !session->runtime) return;
  auto save = view_save_of(*session);
  if (!save) return;
  // The client's own time-out is the deadline: the transfer is abandoned when it passes.
  client::ApiClientOptions options;
  options.connect_timeout = kViewSaveDeadline;
  options.request_timeout = kViewSaveDeadline;
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  // The lambda captures nothing and takes its data as parameters, which live in the coroutine
  // frame. The job can therefore refer to save and options: the frame stays suspended at co_await
  // until the job has ended.
  session->runtime->spawn([](utils::tasks::Runtime& runtime, ViewSave save, client::ApiClientOptions options,
                             std::promise<void> done) -> utils::tasks::Task<void> {
    auto job = runtime.spawn_blocking([&] { send_view(save, options); });
    co_await std::move(job);
    done.set_value();
  }(*session->runtime, std::move(*save), options, std::move(done)));
  finished.wait();
}

void close_board(const std::string& board_id) {
  // The save needs the session's runtime and camera, so it must come before the removal.
  save_board_view_blocking(board_id);
  std::unique_ptr<BoardSession> session = board_runtimes_tls().remove(board_id);
  session.reset();  // the runtime stops with its workers and the realtime session
  remove_open_board(board_id);
  if (active_board_id() == board_id) set_active_board(std::nullopt);
}

void forget_all_boards() {
  {
    auto& slot = credentials_slot();
    std::lock_guard lock(slot.mutex);
    slot.value.reset();
  }
  sign_outs().fetch_add(1, std::memory_order_acq_rel);
  BoardMap sessions;
  {
    auto registry = board_runtimes_tls();
    // The sessions are only moved out here and are destroyed after this scope, when the registry
    // handle is gone.
    sessions = std::exchange(registry.map(), {});
  }
  for (const auto& [id, session] : sessions) remove_open_board(id);
  sessions.clear();
  // A board loaded with the old token must not be built for the next user.
  clear_loaded_boards();
  clear_boards_in_flight();
  set_active_board(std::nullopt);
  board_titles_tls().clear();
}

void set_board_title(const std::string& board_id, std::string title) {
  board_titles_tls().insert_or_assign(board_id, std::move(title));
}

void request_board_reload(std::string board_id) { reload_requests_tls().push_back(std::move(board_id)); }

std::vector<std::string> take_reload_requests() { return std::exchange(reload_requests_tls(), {}); }

// Unlike close_board, this saves no view and leaves the active id alone. Results already loaded or
// still in flight are dropped too, so the old load is not taken for the new one.
void drop_board_for_reload(const std::string& board_id) {
  std::unique_ptr<BoardSession> session = board_runtimes_tls().remove(board_id);
  session.reset();
  remove_open_board(board_id);
  (void)take_loaded_board(board_id);
  remove_board_in_flight(board_id);
}

std::optional<ScreenRect> entity_screen_rect(const std::string& board_id, std::uint64_t stable_id) {
  if (active_board_id() != board_id) return std::nullopt;
  auto registry = board_runtimes_tls();
  BoardSession* session = registry.find(board_id);
  if (!session || !session->scene) return std::nullopt;
  renderer::CanvasHost& host = *session->scene;
  const auto entity = host.world.resolve_entity(stable_id);
  if (!entity || !host.world.alive(*entity)) return std::nullopt;
  const auto frame = renderer::entity_selection_frame(host, *entity);
  if (!frame) return std::nullopt;
  const auto& cam = host.camera_controller;
  const float vw = host.render_camera().viewport_width;
  const float vh = host.render_camera().viewport_height;
  // The bounds start inverted, so the first corner that compares replaces them.
  float min_x = std::numeric_limits<float>::max(), min_y = std::numeric_limits<float>::max();
  float max_x = -std::numeric_limits<float>::max(), max_y = -std::numeric_limits<float>::max();
  for (const auto& [wx, wy] : {std::pair{frame->min_x, frame->min_y}, std::pair{frame->max_x, frame->min_y},
                              std::pair{frame->max_x, frame->max_y}, std::pair{frame->min_x, frame->max_y}}) {
    // The camera position lies at the middle of the viewport. With a width of 800, cam.x 100 and
    // zoom 2, a corner at world x 110 lands at 400 + 10 * 2 = 420.
    const float sx = vw / 2 + (wx - cam.x) * cam.zoom;
    const float sy = vh / 2 + (wy - cam.y) * cam.zoom;
    // NaN drops out of the comparisons.
    if (sx < min_x) min_x = sx;
    if (sx > max_x) max_x = sx;
    if (sy < min_y) min_y = sy;
    if (sy > max_y) max_y = sy;
  }
  return ScreenRect{min_x, min_y, max_x - min_x, max_y - min_y};
}

bool board_has_entity(const std::string& board_id, std::uint64_t stable_id) {
  if (active_board_id() != board_id) return false;
  auto registry = board_runtimes_tls();
  BoardSession* session = registry.find(board_id);
  if (!session || !session->scene) return false;
  const auto entity = session->scene->world.resolve_entity(stable_id);
  return entity && session->scene->world.alive(*entity);
}

// Empties the active board's inbox without waiting, keeping the order of arrival. Without an
// active board, session or inbox the result is empty.
std::vector<client::RealtimeEvent> drain_board_inbox() {
  std::vector<client::RealtimeEvent> out;
  const auto id = active_board_id();
  if (!id) return out;
  auto registry = board_runtimes_tls();
  BoardSession* session = registry.find(*id);
  if (!session || !session->inbox) return out;
  while (auto event = session->inbox->try_recv()) out.push_back(std::move(*event));
  return out;
}

}  // namespace tarvel::desktop::board
