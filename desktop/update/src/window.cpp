// The window's size, and the native web-view surfaces over web-embed elements.
#include <utility>

#include "board_links.hpp"
#include "families.hpp"
#include "surface_bounds.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/state/message_service_payloads.hpp"
#include "tarvel/desktop/shell/browser.hpp"
#include "tarvel/desktop/update/browser.hpp"
#include "tarvel/utils/log.hpp"
#include "web_views.hpp"

namespace tarvel::desktop {
namespace {

// A failure without an error text ends here: nothing is logged and no browser opens.
void native_surface_failed(const Message::NativeSurfaceFailed& message) {
  if (!message.error) return;
  utils::log(utils::LogLevel::Warn, "tarvel::update",
             "native interactive surface unavailable: " + *message.error);
  // Only a web address is handed to the system browser as a fallback; for any other address the
  // warning above is the whole outcome.
  if (is_web_url(message.url)) shell::open_in_browser(message.url);
}

}  // namespace

// An element without a screen box yields an empty task and no failure. A missing window does yield
// a failure message, which `update_window` turns into the log line and the browser fallback.
AppTask native_surface_task(SurfaceRequest request, const std::optional<ScreenRect>& box) {
  if (!box) return AppTask::none();
  // Computed before either branch below moves out of `request`.
  const ScreenRect bounds =
      surface_bounds(*box, {request.left, request.top, request.width, request.height});
  if (!request.window)
    return AppTask::done(
        Message::NativeSurfaceFailed{std::move(request.url), std::string("desktop window is no longer available")});
  return embed_surface_task(std::move(request), bounds);
}

// The fractions are relative to the element's own box, and `kCanvasTop` shifts y only. An element
// at (100, 50) of 400 by 200 with left 0.25, top 0.5, width 0.5 and height 0.5 gives x 200, y 150
// + `kCanvasTop`, and 200 by 100.
ScreenRect surface_bounds(const ScreenRect& element, const SurfaceFractions& f) {
  return ScreenRect{element.x + f.left * element.width, element.y + kCanvasTop + f.top * element.height,
                    f.width * element.width, f.height * element.height};
}

AppTask update_window(AppState& state, Message& message) {
  switch (message.kind()) {
    case Message::Kind::WindowResized: {
      const auto& size = message.get<Message::WindowResized>();
      state.window_size = WindowSize{size.width, size.height};
      state.window_resized_at = board::now_ms();
      return AppTask::none();
    }
    case Message::Kind::OpenNativeSurface: {
      SurfaceRequest& request = message.get<Message::OpenNativeSurface>().request;
      // Looked up in its own statement because it reads the ids from `request`; inside the call
      // below it could run after the move.
      const auto box = entity_screen_rect(request.board_id, request.element_id);
      return native_surface_task(std::move(request), box);
    }
    case Message::Kind::NativeSurfaceFailed:
      native_surface_failed(message.get<Message::NativeSurfaceFailed>());
      return AppTask::none();
    default: return AppTask::none();
  }
}

}  // namespace tarvel::desktop
