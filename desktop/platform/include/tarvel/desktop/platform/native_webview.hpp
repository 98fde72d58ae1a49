#pragma once
// The native web-view host: at most one web view at a time, either the interactive surface
// of an activated web embed (placed over its element) or the provider sign-in window. Main
// thread only; page handlers only queue events, which the application's tick drains.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/platform/web_view.hpp"

namespace tarvel::desktop::platform {

struct NativeWebviewEvent {
  enum class Kind : std::uint8_t { Ready, Open, OpenUrl, Fullscreen, Close, Loaded, OAuthCancel };
  Kind kind = Kind::Ready;
  std::uint64_t generation = 0;
  std::string url;  // OpenUrl only
};

// The application's share of the host: sign-in outcomes (a token, or an error text).
struct UpdateState {
  std::vector<std::expected<std::string, std::string>> sign_in_results;
};
UpdateState& update_state_tls();

std::vector<NativeWebviewEvent>& webview_inbox_tls();
void push_webview_event(NativeWebviewEvent event);

using WebResult = std::expected<void, std::string>;

WebResult install_embed_bridge(const board::EmbedActivation& request, const WebRect& rect, std::uintptr_t parent);
WebResult install_oauth_close_button(const std::string& page_url, const std::string& cookie_url, float width,
                                     float height, std::uintptr_t parent);
void set_surface_suppressed(bool suppressed);
// Whether the embed's element is selected and the primary button is not held on the board.
void set_surface_selected(bool selected);
WebResult reposition_surface(const WebRect& rect);
WebResult apply_surface_bounds(const WebRect& rect);
void close_surface();
void destroy_webview();
// Sign-out: the web views' cookies called `name` for `url` go, whether a web view is open or
// not (the sign-in window is closed long before, but its cookie stays in the profile).
WebResult delete_webview_cookies(std::string_view url, std::string_view name);
bool surface_visibility();
// The host's share of the tick; the URL to open in the browser, if any.
std::optional<std::string> drain_webview_events(float full_width, float full_height, bool element_alive);

// What the tick and the render step read.
const board::EmbedActivation* surface_request();
bool sign_in_window_open();
std::optional<WebRect> applied_surface_bounds();
std::uint64_t surface_generation();
bool webview_exists();

// The board's render step, every frame with the board widget's rectangle (x, y, width,
// height in the window): moves the surface over its element and shows only the part of it
// inside the board (none: hidden), or closes it when the element has no screen rectangle.
void place_surface_over_board(float x, float y, float width, float height);
// The render step's placement of the surface at its element's rectangle in the window: while
// that rectangle changes from one frame to the next (the board pans or zooms, the element is
// dragged) the surface is hidden, since the native window cannot move in step with the board's
// image and would leave a copy of the page behind; once a frame finds it where the last one
// did, the surface moves there and shows again.
void place_surface_at(const WebRect& rect);

// Tests: another web-view library, and a fresh host (profile folder taken again).
void set_webview_factory(WebViewFactory factory);  // empty: WebKitGTK
void set_cookie_remover(CookieRemover remover);     // empty: WebKitGTK
void reset_native_webview_host();

}  // namespace tarvel::desktop::platform
