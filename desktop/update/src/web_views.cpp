/*
 * Connects the embedded web page and the provider sign-in window to the update loop. An activation
 * queued by the board becomes a message carrying the main window, and the surface task later turns
 * that window into a native handle to open the page on. On a tick the client area is measured into
 * a thread-local value that the page messages then use, so measuring must come first and on the
 * same thread. Sign-in outcomes wait in a queue shared by the delivery step and the start of a new
 * sign-in, which empties it.
 */
#include "web_views.hpp"

#include <algorithm>
#include <utility>

#include "families.hpp"
#include "tarvel/core/tools/input.hpp"
#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/platform/native_webview.hpp"
#include "tarvel/desktop/shell/browser.hpp"
#include "tarvel/desktop/update/browser.hpp"

namespace tarvel::desktop {
namespace {

// Placement of this tick, measured before the page messages act on it.
struct Placement {
  float width = 1, height = 1;
  // Stays false when no surface is requested, as there is no element to look for.
  bool element_alive = false;
};

Placement& tick_placement() {
  thread_local Placement placement;
  return placement;
}

Placement placement(const AppState& state) {
  Placement p;
  // With an embed requested, the area is the board viewport plus the strip of `kCanvasTop` above
  // it; otherwise it is the window, or 1024 by 768 while its size is not yet known.
  if (const board::EmbedActivation* request = platform::surface_request()) {
    const auto size = board::board_viewport_size();
    p.width = size[0];
    p.height = size[1] + kCanvasTop;
    p.element_alive = board::board_has_entity(request->board_id, request->entity);
  } else {
    const WindowSize size = state.window_size.value_or(WindowSize{1024, 768});
    p.width = size.width;
    p.height = size.height;
  }
  // Keeps both sides at 1 or more, so a collapsed window gives no zero or negative size.
  p.width = std::max(p.width, 1.0f);
  p.height = std::max(p.height, 1.0f);
  return p;
}

// The reverse of the packing in `start_embed_activation`; the JSON keys "embed_url" and "viewport"
// must match in both places.
board::EmbedActivation activation_of(const SurfaceRequest& request) {
  board::EmbedActivation a;
  a.board_id = request.board_id;
  a.url = request.url;
  a.embed_url = request.embed.value("embed_url", std::string());
  a.entity = request.element_id;
  a.surface_rect = {request.left, request.top, request.width, request.height};
  // The viewport is optional: a missing key or anything but a two-element array leaves it unset.
  if (const auto v = request.embed.find("viewport"); v != request.embed.end() && v->is_array() && v->size() == 2)
    a.surface_viewport = std::pair<float, float>{(*v)[0].get<float>(), (*v)[1].get<float>()};
  return a;
}

}  // namespace

void start_embed_activation(TickContext& tick) {
  auto requests = board::take_queue(board::host_embed_activations_tls());
  if (requests.empty()) return;
  // Only the newest activation of the batch is opened; the earlier ones are dropped with the
  // queue.
  board::EmbedActivation last = std::move(requests.back());
  SurfaceRequest request;
  request.board_id = std::move(last.board_id);
  request.url = std::move(last.url);
  request.embed = {{"embed_url", std::move(last.embed_url)}};
  if (last.surface_viewport)
    request.embed["viewport"] = {last.surface_viewport->first, last.surface_viewport->second};
  request.element_id = last.entity;
  request.left = last.surface_rect[0];
  request.top = last.surface_rect[1];
  request.width = last.surface_rect[2];
  request.height = last.surface_rect[3];
  // The window id is known only when the task runs, so it is filled in there, and it may be none.
  tick.tasks.push_back(AppTask::latest_window([request = std::move(request)](std::optional<ui::WindowId> window) mutable {
    request.window = window;
    return Message::OpenNativeSurface{std::move(request)};
  }));
}

void suppress_web_views(TickContext& tick) { platform::set_surface_suppressed(tick.state.open_tool_group.has_value()); }

void measure_web_view_area(TickContext& tick) { tick_placement() = placement(tick.state); }

void act_on_page_messages(TickContext&) {
  // Uses what `measure_web_view_area` stored, before page events are pumped and drained.
  const Placement& p = tick_placement();
  platform::iterate_web_views();
  if (auto url = platform::drain_webview_events(p.width, p.height, p.element_alive))
    if (is_web_url(*url)) shell::open_in_browser(*url);
}

void deliver_sign_in_outcome(TickContext& tick) {
  // Without a sign-in in progress, outcomes stay queued; `update_sign_in_fresh` clears them when
  // the next one starts.
  if (!tick.state.login_busy) return;
  auto& results = platform::update_state_tls().sign_in_results;
  if (results.empty()) return;
  // The newest decides; older ones belong to sign-ins that are over.
  auto outcome = std::move(results.back());
  results.clear();
  tick.tasks.push_back(AppTask::done(Message::LoginFinished{std::move(outcome)}));
}

void show_embed_surface(TickContext& tick) {
  const board::EmbedActivation* request = platform::surface_request();
  if (!request) return;
  bool selected = false;
  if (tick.state.selection)
    selected = std::ranges::any_of(*tick.state.selection, [&](const SelectedElement& e) { return e.id == request->entity; });
  // While the primary button is down on the board the surface is treated as not selected, even
  // over a selected element. No active board counts as not held.
  const bool held = board::with_active_board([](board::BoardSession& session) {
                      return session.scene && core::is_primary_button_pressed(session.scene->tool_manager.input());
                    }).value_or(false);
  platform::set_surface_selected(selected && !held);
}

AppTask embed_surface_task(SurfaceRequest request, const ScreenRect& bounds) {
  // The request must already hold a window; this reads it without a check. It is copied out before
  // the request moves into the callback.
  const std::uint32_t window = *request.window;
  return AppTask::native_handle(window, [request = std::move(request), bounds](ui::NativeHandle handle) -> Message {
    if (handle.kind != ui::NativeHandle::Kind::X11 || handle.window == 0)
      return Message::NativeSurfaceFailed{request.url, std::string("desktop window is no longer available")};
    auto result = platform::install_embed_bridge(activation_of(request),
                                                 {bounds.x, bounds.y, bounds.width, bounds.height}, handle.window);
    // The message named for failure reports success too: no error text means the surface opened.
    if (result) return Message::NativeSurfaceFailed{request.url, std::nullopt};
    return Message::NativeSurfaceFailed{request.url, std::move(result.error())};
  });
}

AppTask sign_in_window_task(std::uint32_t window, std::string page_url, std::string cookie_url, WindowSize size) {
  return AppTask::native_handle(window, [page_url = std::move(page_url), cookie_url = std::move(cookie_url),
                                         size](ui::NativeHandle handle) -> Message {
    if (handle.kind != ui::NativeHandle::Kind::X11 || handle.window == 0)
      return Message::ProviderLoginFailed{std::string("Окно приложения уже закрыто")};
    auto result = platform::install_oauth_close_button(page_url, cookie_url, size.width, size.height, handle.window);
    // As with the surface, an empty error stands for a page that opened.
    if (result) return Message::ProviderLoginFailed{std::nullopt};
    return Message::ProviderLoginFailed{std::move(result.error())};
  });
}

AppTask update_sign_in_fresh(AppState& state, Message& message) {
  // Read before the call, as `update_sign_in` gets the message by mutable reference and may move
  // its contents out.
  const Message::Kind kind = message.kind();
  AppTask task = update_sign_in(state, message);
  const bool starts = kind == Message::Kind::SubmitEmailLogin || kind == Message::Kind::GoogleLoginPressed ||
                      kind == Message::Kind::ProviderLoginPressed;
  // The busy flag is tested after the update, so the queue is cleared only when a sign-in is
  // really under way. Otherwise `deliver_sign_in_outcome` could take an old outcome for the new
  // attempt.
  if (starts && state.login_busy) platform::update_state_tls().sign_in_results.clear();
  return task;
}

}  // namespace tarvel::desktop
