// The board header and its zoom control: zoom steps and fits, undo and redo, the
// participants panel and other participants' cursors.
#include <algorithm>
#include <string>

#include "families.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/canonical.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/state/board_chrome.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/events.hpp"
#include "tarvel/renderer/host/history.hpp"
#include "tarvel/renderer/host/remote.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/utils/log.hpp"
#include "active_host.hpp"

namespace tarvel::desktop {
namespace {

// The zoom at once, centred there, and any flight ended at it so the view does not move back.
void set_zoom(renderer::CanvasHost& host, float zoom, float x, float y, bool interactive) {
  core::CameraController& camera = host.camera_controller;
  camera.zoom = zoom;
  camera.x = x;
  camera.y = y;
  camera.to_zoom = zoom;
  camera.to_x = x;
  camera.to_y = y;
  camera.easing = core::kNoFlight;
  renderer::sync_camera(host);
  renderer::emit_viewport_changed(host, interactive);
  renderer::request_redraw(host);
}

void zoom_step(std::int32_t direction) {
  on_active_session_host([&](board::BoardSession&, renderer::CanvasHost& host) {
    const core::CameraController& camera = host.camera_controller;
    set_zoom(host, renderer::next_zoom_level(camera.zoom, direction), camera.x, camera.y, true);
  });
}

// The content fills the part of the board that the palette, the header and the zoom control
// leave uncovered (the whole board when that part is too small), and is centred there.
void zoom_to_fit() {
  on_active_session_host([&](board::BoardSession&, renderer::CanvasHost& host) {
    const auto content = renderer::board_content_bounds(host);
    const float vw = host.render_camera().viewport_width;
    const float vh = host.render_camera().viewport_height;
    if (!content || vw < 1.0f || vh < 1.0f) return;
    BoardChromeInsets in = kBoardChromeInsets;
    if (vw - in.left - in.right < 1.0f || vh - in.top - in.bottom < 1.0f) in = {};
    const float aw = vw - in.left - in.right, ah = vh - in.top - in.bottom;
    const float width = content->max_x - content->min_x;
    const float height = content->max_y - content->min_y;
    const float zoom = std::clamp(std::min(aw / std::max(width, 1.0f), ah / std::max(height, 1.0f)) * 0.9f,
                                  core::kMinCameraZoom, core::kMaxCameraZoom);
    // The view's middle is this far from the uncovered part's middle, in pixels.
    const float dx = (in.right - in.left) / 2.0f, dy = (in.bottom - in.top) / 2.0f;
    set_zoom(host, zoom, (content->min_x + content->max_x) / 2.0f + dx / zoom,
             (content->min_y + content->max_y) / 2.0f + dy / zoom, false);
  });
}

void undo_redo(bool redo) {
  on_active_session_host([&](board::BoardSession& session, renderer::CanvasHost& host) {
    if (session.canonical) {
      const auto done = board::canonical_undo_redo(session, redo);
      if (!done)
        utils::log(utils::LogLevel::Error, "tarvel::board::board_api",
                   std::string(redo ? "canonical desktop redo failed: " : "canonical desktop undo failed: ") + done.error());
      return;
    }
    auto& from = redo ? host.redo_stack : host.undo_stack;
    if (from.empty()) return;
    utils::JsonBox entry = std::move(from.back());
    from.pop_back();
    // The step may push onto the stacks itself; the entry's own place is decided after it.
    const bool applied = renderer::apply_history_step(host, entry.get(), !redo);
    auto& to = applied ? (redo ? host.undo_stack : host.redo_stack) : (redo ? host.redo_stack : host.undo_stack);
    to.push_back(std::move(entry));
  });
}

void toggle_remote_cursors() {
  const bool visible = !board::remote_cursors_visible();
  on_active_session_host([&](board::BoardSession&, renderer::CanvasHost& host) {
    renderer::set_remote_cursors_visible(host, visible);
    utils::log(utils::LogLevel::Info, "tarvel_renderer::host::setup",
               std::string("external.render remote_cursors_visible=") + (visible ? "true" : "false") +
                   " request_render=1");
    if (renderer::update_remote_cursors(host, board::now_ms(), 0.0)) renderer::flush_host_events(host);
    renderer::request_redraw(host);
  });
}

}  // namespace

AppTask update_board_header(AppState& state, Message& message) {
  using K = Message::Kind;
  switch (message.kind()) {
    case K::ZoomIn: zoom_step(1); break;
    case K::ZoomOut: zoom_step(-1); break;
    case K::ZoomReset:
      on_active_session_host([](board::BoardSession&, renderer::CanvasHost& host) {
        set_zoom(host, 1.0f, host.camera_controller.x, host.camera_controller.y, false);
      });
      state.zoom_menu_open = false;
      break;
    case K::ZoomToFit:
      zoom_to_fit();
      state.zoom_menu_open = false;
      break;
    case K::ToggleZoomMenu: state.zoom_menu_open = !state.zoom_menu_open; break;
    case K::Undo: undo_redo(false); break;
    case K::Redo: undo_redo(true); break;
    case K::ToggleParticipantsPanel: state.participants_panel_open = !state.participants_panel_open; break;
    case K::ToggleRemoteCursors: toggle_remote_cursors(); break;
    default: break;
  }
  return AppTask::none();
}

}  // namespace tarvel::desktop
