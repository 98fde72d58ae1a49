/*
 * Keeps one native web view per thread and decides where it sits, which part shows and when it is
 * hidden. The install functions replace the current view and stamp its page handlers with a fresh
 * generation number. Those handlers only append to an inbox; drain_webview_events later acts on
 * the entries whose generation is still current. Each frame the board's placement step feeds in
 * rectangles, which are fitted, clipped and compared with the last applied ones before the window
 * is touched. A present embed request marks the embed surface, a present cookie address marks the
 * sign-in window, and the two are not set together.
 */
#include "tarvel/desktop/platform/native_webview.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <system_error>
#include <utility>

#include "tarvel/utils/json.hpp"

#include "scripts.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/web_urls.hpp"
#include "tarvel/desktop/shell/paths.hpp"

namespace tarvel::desktop::platform {
namespace {

using Kind = NativeWebviewEvent::Kind;

// A change this small on every side is not worth moving a native window for.
constexpr float kBoundsSlack = 0.25f;

// Shared state of both kinds of view. `target` is the element's wanted rectangle and is kept up to
// date by reposition_surface even in full-window mode, so that leaving that mode has a place to
// return to. `counter` only grows while the host lives, so a generation is not reused.
struct NativeWebviewHost {
  std::optional<std::filesystem::path> profile;
  std::unique_ptr<WebView> view;
  std::optional<board::EmbedActivation> request;
  std::uint64_t surface_generation = 0;
  WebRect target;
  float content_width = 1, content_height = 1;
  bool ready = false;
  bool full_window = false;
  std::optional<std::string> cookie_url;
  std::uint64_t sign_in_generation = 0;
  std::uint64_t counter = 0;
  // The bounds last given to the view, and the part of them that shows.
  std::optional<std::pair<WebRect, WebRect>> applied;
  // The board widget's rectangle as its render step last reported it: outside full-window
  // mode the surface shows only within it, and not at all when its element lies outside.
  std::optional<WebRect> board_area;
  bool off_board = false;
  bool suppressed = false;
  bool selected = false;
  // The element's rectangle as the last frame placed it, while it moved since the frame before.
  bool moving = false;
};

// The profile lies beside the session file. Without a session path there is no folder and the
// library's default storage is used.
std::optional<std::filesystem::path> profile_folder() {
  if (auto session = shell::session_file_path()) return session->parent_path() / "webview-profile";
  return std::nullopt;
}

NativeWebviewHost build_host() {
  NativeWebviewHost host;
  host.profile = profile_folder();
  if (host.profile) {
    // A failure to create the folder is not reported here; the path is still handed to the view.
    std::error_code ignored;
    std::filesystem::create_directories(*host.profile, ignored);
  }
  return host;
}

// Gives the bare slot without building a host, which cookie deletion and the test reset rely on.
std::optional<NativeWebviewHost>& host_slot() {
  thread_local std::optional<NativeWebviewHost> slot;
  return slot;
}

// The first use builds the host and creates its profile folder as a side effect.
NativeWebviewHost& native_webview_tls() {
  auto& slot = host_slot();
  if (!slot) slot = build_host();
  return *slot;
}

WebViewFactory& factory_slot() {
  thread_local WebViewFactory factory;
  return factory;
}

CookieRemover& remover_slot() {
  thread_local CookieRemover remover;
  return remover;
}

WebViewResult make_view(WebViewSpec spec) {
  const auto& factory = factory_slot();
  return factory ? factory(std::move(spec)) : create_webkit_view(std::move(spec));
}

// Every condition must hold at once, so each setter changes its own flag and then calls
// refresh_visibility instead of showing the window directly.
bool visible(const NativeWebviewHost& host) {
  return !host.suppressed && host.selected && host.request && host.ready && !host.off_board && !host.moving;
}

// The part of the surface's bounds that shows.
WebRect surface_clip(const NativeWebviewHost& host, const WebRect& bounds) {
  // In full-window mode, or before the board has reported its rectangle, the whole bounds show.
  if (!host.request || host.full_window || !host.board_area) return bounds;
  return intersect(bounds, *host.board_area);
}

WebRect at_least_one_pixel(const WebRect& r) { return {r.x, r.y, std::max(r.width, 1.0f), std::max(r.height, 1.0f)}; }

void refresh_visibility(NativeWebviewHost& host) {
  if (host.view) (void)host.view->set_visible(visible(host));
}

// When these match, install_embed_bridge keeps the loaded page and only moves it, so activating
// the same embed again does not reload it.
bool same_surface(const board::EmbedActivation& a, const board::EmbedActivation& b) {
  return a.board_id == b.board_id && a.entity == b.entity && a.embed_url == b.embed_url &&
         a.surface_viewport == b.surface_viewport;
}

bool close_enough(const WebRect& a, const WebRect& b) {
  return std::fabs(a.x - b.x) <= kBoundsSlack && std::fabs(a.y - b.y) <= kBoundsSlack &&
         std::fabs(a.width - b.width) <= kBoundsSlack && std::fabs(a.height - b.height) <= kBoundsSlack;
}

// Plain words and JSON objects arrive through the same channel. Parsing runs with exceptions off,
// so a word such as "tarvel:open" yields a discarded value, fails the object test and falls
// through to the comparisons below. Other host-prefixed messages are dropped first.
void surface_message(std::uint64_t generation, const std::string& body) {
  if (body == "tarvel:surface-host:ready") return push_webview_event({Kind::Ready, generation, {}});
  if (body.starts_with("tarvel:surface-host:")) return;
  const auto value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_object()) {
    const auto type = value.find("type");
    const auto url = value.find("url");
    if (type != value.end() && *type == "tarvel:open-url" && url != value.end() && url->is_string())
      if (auto watch = board::canonical_youtube_watch_url(url->get<std::string>()))
        return push_webview_event({Kind::OpenUrl, generation, std::move(*watch)});
  }
  if (body == "tarvel:open") return push_webview_event({Kind::Open, generation, {}});
  if (body == "tarvel:fullscreen") return push_webview_event({Kind::Fullscreen, generation, {}});
  if (body == "tarvel:close") return push_webview_event({Kind::Close, generation, {}});
}


WebViewHandlers surface_handlers(std::uint64_t generation) {
  // The generation is captured by value, so a late callback from a replaced view still carries its
  // old number and is ignored by the drain.
  WebViewHandlers h;
  h.message = [generation](std::string body) { surface_message(generation, body); };
  h.load_finished = [generation] { push_webview_event({Kind::Ready, generation, {}}); };
  h.navigation = board::is_allowed_navigation_url;
  // Popups are refused in every case and turned into events instead. A blank one asks to open the
  // embed's own address, an http(s) one its target, and anything else is dropped.
  h.popup = [generation](std::string_view url) {
    if (url == "about:blank") push_webview_event({Kind::Open, generation, {}});
    else if (auto web = board::parse_http_url(url)) push_webview_event({Kind::OpenUrl, generation, std::move(*web)});
    return false;
  };
  return h;
}

WebViewHandlers sign_in_handlers(std::uint64_t generation) {
  WebViewHandlers h;
  h.message = [generation](std::string body) {
    if (body == "tarvel:oauth-cancel") push_webview_event({Kind::OAuthCancel, generation, {}});
  };
  h.load_finished = [generation] { push_webview_event({Kind::Loaded, generation, {}}); };
  h.navigation = board::is_allowed_navigation_url;
  // Unlike the embed surface, sign-in may open popups as windows of the library, under the same
  // address check as navigation.
  h.popup = board::is_allowed_navigation_url;
  return h;
}

void forget_views(NativeWebviewHost& host) {
  host.cookie_url.reset();
  host.request.reset();
  host.view.reset();
}

}  // namespace

// Rectangles that are apart or only touch get a zero side, not a negative one. {0,0,100,100} and
// {150,20,50,50} give x0 = 150 and x1 = 100, so the width is 0 while the height is 50; empty() is
// then true.
WebRect intersect(const WebRect& a, const WebRect& b) {
  const float x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const float x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
  return {x0, y0, std::max(x1 - x0, 0.0f), std::max(y1 - y0, 0.0f)};
}

UpdateState& update_state_tls() {
  thread_local UpdateState state;
  return state;
}

std::vector<NativeWebviewEvent>& webview_inbox_tls() {
  thread_local std::vector<NativeWebviewEvent> inbox;
  return inbox;
}

void push_webview_event(NativeWebviewEvent event) { webview_inbox_tls().push_back(std::move(event)); }

WebResult install_embed_bridge(const board::EmbedActivation& request, const WebRect& rect, std::uintptr_t parent) {
  NativeWebviewHost& host = native_webview_tls();
  host.selected = true;
  // The same surface is kept. Its visibility is refreshed, then it is moved, and in full-window
  // mode only the target is stored.
  if (host.request && same_surface(*host.request, request)) {
    if (host.view)
      if (auto shown = host.view->set_visible(visible(host)); !shown) return shown;
    return reposition_surface(rect);
  }
  // The old view goes before the checks, so a failed install leaves no view open.
  forget_views(host);
  const std::uint64_t generation = ++host.counter;
  const auto page = board::asset_base_origin_slash();
  if (!page) return std::unexpected(std::string("native surface host requires an HTTP asset origin"));
  // What the page runs is checked here too: only http(s) reaches the frame.
  if (!board::parse_http_url(request.embed_url) || !board::parse_http_url(request.url))
    return std::unexpected(std::string("embed address is not http(s)"));

  float content_w = std::max(rect.width, 1.0f), content_h = std::max(rect.height, 1.0f);
  // With a viewport the content takes its width, and its height follows the element's shape. An
  // element of 320 by 180 with a viewport width of 1280 gives 180 * 1280 / 320 = 720.
  // apply_surface_bounds later scales by this content size.
  if (request.surface_viewport) {
    content_w = request.surface_viewport->first;
    content_h = std::max(rect.height, 1.0f) * request.surface_viewport->first / std::max(rect.width, 1.0f);
  }
  WebViewSpec spec;
  spec.profile = host.profile;
  spec.url = *page;
  spec.headers = {{"referer", *page}};
  spec.bounds = at_least_one_pixel(rect);
  const WebRect clip = host.board_area ? intersect(spec.bounds, *host.board_area) : spec.bounds;
  // A view's clip must not be empty, so an element outside the board gets its full bounds here and
  // is hidden right after creation.
  spec.clip = clip.empty() ? spec.bounds : clip;
  // The host script runs in the main frame only; the bridge script also runs in the frames inside
  // it, where the embed itself is loaded.
  spec.scripts = {{surface_host_script(request.embed_url), true}, {embed_bridge_script(request.url), false}};
  spec.handlers = surface_handlers(generation);
  spec.block_file_drops = true;
  spec.parent = parent;
  auto view = make_view(std::move(spec));
  if (!view) return std::unexpected(std::move(view.error()));
  // An element outside the board stays hidden until a part of it shows.
  if (auto shown = (*view)->set_visible(!clip.empty()); !shown) return shown;
  // State is written only after the view was built and its visibility set. On an earlier return
  // the local view is destroyed and the host has no request.
  host.view = std::move(*view);
  host.request = request;
  host.surface_generation = generation;
  host.target = rect;
  host.moving = false;
  host.content_width = content_w;
  host.content_height = content_h;
  host.ready = true;
  host.full_window = false;
  host.applied = {rect, clip};
  host.off_board = clip.empty();
  return {};
}

WebResult install_oauth_close_button(const std::string& page_url, const std::string& cookie_url, float width,
                                     float height, std::uintptr_t parent) {
  NativeWebviewHost& host = native_webview_tls();
  forget_views(host);
  const std::uint64_t generation = ++host.counter;
  // Checked before any view is built, so an address of another scheme never reaches the factory.
  if (!board::parse_http_url(page_url)) return std::unexpected(std::string("sign-in page is not http(s)"));
  WebViewSpec spec;
  spec.profile = host.profile;
  spec.url = page_url;
  spec.bounds = at_least_one_pixel({0, 0, width, height});
  spec.clip = spec.bounds;
  spec.scripts = {{sign_in_close_script(), true}};
  spec.handlers = sign_in_handlers(generation);
  spec.parent = parent;
  auto view = make_view(std::move(spec));
  if (!view) return std::unexpected(std::move(view.error()));
  if (auto shown = (*view)->set_visible(true); !shown) return shown;
  host.view = std::move(*view);
  // Setting this is what makes the drain treat the host as a sign-in window; it is also the
  // address whose cookies are read after each load.
  host.cookie_url = cookie_url;
  host.sign_in_generation = generation;
  host.applied = {WebRect{0, 0, width, height}, WebRect{0, 0, width, height}};
  return {};
}

void set_surface_suppressed(bool suppressed) {
  NativeWebviewHost& host = native_webview_tls();
  if (host.suppressed == suppressed) return;
  host.suppressed = suppressed;
  refresh_visibility(host);
}

void set_surface_selected(bool selected) {
  NativeWebviewHost& host = native_webview_tls();
  if (host.selected == selected) return;
  host.selected = selected;
  refresh_visibility(host);
}

// Does nothing without an embed surface. In full-window mode the rectangle is only remembered for
// the return.
WebResult reposition_surface(const WebRect& rect) {
  NativeWebviewHost& host = native_webview_tls();
  if (!host.request) return {};
  host.target = rect;
  if (host.full_window) return {};
  return apply_surface_bounds(rect);
}

WebResult apply_surface_bounds(const WebRect& rect) {
  NativeWebviewHost& host = native_webview_tls();
  WebRect bounds = rect;
  if (host.request) {
    // The smaller ratio fits the content inside the rectangle with its proportions kept, and the
    // rest is split evenly. Content 1280 by 720 in 640 by 400 gives s = min(0.5, 0.56) = 0.5, so
    // bounds of 640 by 360 placed 20 below the top. The lower limits of 1 avoid a division by
    // zero.
    const float s = std::min(std::max(rect.width, 1.0f) / std::max(host.content_width, 1.0f),
                             std::max(rect.height, 1.0f) / std::max(host.content_height, 1.0f));
    bounds.width = host.content_width * s;
    bounds.height = host.content_height * s;
    bounds.x = rect.x + (rect.width - bounds.width) / 2;
    bounds.y = rect.y + (rect.height - bounds.height) / 2;
  }
  const WebRect clip = surface_clip(host, bounds);
  const bool was_off_board = host.off_board;
  host.off_board = clip.empty();
  WebResult result;
  // The comparison is with what was last applied, not with the last frame. Steps of 0.2 are
  // skipped at first, but the second one adds up to 0.4, exceeds the slack and moves the window.
  if (!host.applied || !close_enough(host.applied->first, bounds) || !close_enough(host.applied->second, clip)) {
    // Off the board the window only hides; it moves once a part of it shows again.
    if (host.view && !clip.empty()) result = host.view->set_bounds(at_least_one_pixel(bounds), at_least_one_pixel(clip));
    // After a failed move the old value stays, so the next call tries again.
    if (result) host.applied = {bounds, clip};
  }
  // Comes after the move, so a surface returning to the board is placed before it is shown.
  if (host.off_board != was_off_board) refresh_visibility(host);
  return result;
}

// Ends either kind of view. Waiting inbox entries are left alone, since the drain skips them once
// neither a request nor a cookie address is set.
void close_surface() {
  NativeWebviewHost& host = native_webview_tls();
  host.moving = false;
  host.request.reset();
  host.cookie_url.reset();
  host.applied.reset();
  host.off_board = false;
  host.suppressed = false;
  host.selected = false;
  destroy_webview();
}

// Drops only the view; the request and other state stay, which is why close_surface clears them
// itself.
void destroy_webview() { native_webview_tls().view.reset(); }

WebResult delete_webview_cookies(std::string_view url, std::string_view name) {
  // Without a host yet the folder is only named: a sign-out creates no profile.
  const auto& slot = host_slot();
  const std::optional<std::filesystem::path> profile = slot ? slot->profile : profile_folder();
  const auto& remover = remover_slot();
  return remover ? remover(profile, url, name) : delete_webkit_cookies(profile, url, name);
}

bool surface_visibility() { return visible(native_webview_tls()); }

std::optional<std::string> drain_webview_events(float full_width, float full_height, bool element_alive) {
  NativeWebviewHost& host = native_webview_tls();
  full_width = std::max(full_width, 1.0f);
  full_height = std::max(full_height, 1.0f);
  std::optional<std::string> open;
  // The inbox is swapped for an empty one first, so events queued while these are handled wait for
  // the next drain and cannot disturb the iteration.
  for (NativeWebviewEvent& event : std::exchange(webview_inbox_tls(), {})) {
    // Checked anew for each event, because an earlier one in the same batch may have closed the
    // view.
    if (!host.request && !host.cookie_url) continue;
    const std::uint64_t current = host.request ? host.surface_generation : host.sign_in_generation;
    if (event.generation != current) continue;
    switch (event.kind) {
      case Kind::Ready:
        if (host.request) {
          host.ready = true;
          refresh_visibility(host);
        }
        break;
      case Kind::Open:
        // Only one address is returned per drain, so a later Open or OpenUrl replaces an earlier
        // one.
        if (host.request) open = host.request->url;
        else open.reset();
        break;
      case Kind::OpenUrl: open = std::move(event.url); break;
      case Kind::Fullscreen: {
        if (!host.request) break;
        host.full_window = !host.full_window;
        const WebRect rect = host.full_window ? WebRect{0, 0, full_width, full_height} : host.target;
        // Forgetting the applied bounds forces the next call to set them again, even if the two
        // rectangles nearly match.
        host.applied.reset();
        (void)apply_surface_bounds(rect);
        refresh_visibility(host);
        break;
      }
      case Kind::Close: close_surface(); break;
      case Kind::Loaded: {
        if (!host.cookie_url || !host.view) break;
        // Each finished load is a chance to find the token. A failed read or a missing or empty
        // cookie leaves the window open for the next load.
        auto cookies = host.view->cookies(*host.cookie_url);
        if (!cookies) break;
        const auto token = std::ranges::find(*cookies, std::string("auth_token"), &WebCookie::name);
        if (token != cookies->end() && !token->value.empty()) {
          update_state_tls().sign_in_results.emplace_back(token->value);
          close_surface();
        }
        break;
      }
      case Kind::OAuthCancel:
        update_state_tls().sign_in_results.emplace_back(std::unexpected(std::string("Вход отменён")));
        close_surface();
        break;
    }
  }
  // A removed element closes its surface. A sign-in window instead follows the main window's size
  // on every drain, and the slack test keeps unchanged sizes from causing a move.
  if (host.request && !element_alive) close_surface();
  else if (!host.request && host.cookie_url) (void)apply_surface_bounds({0, 0, full_width, full_height});
  return open;
}

// The pointer refers to the host's own request and is valid only until that request is replaced or
// cleared.
const board::EmbedActivation* surface_request() {
  const auto& request = native_webview_tls().request;
  return request ? &*request : nullptr;
}

bool sign_in_window_open() { return native_webview_tls().cookie_url.has_value(); }
std::optional<WebRect> applied_surface_bounds() {
  const auto& applied = native_webview_tls().applied;
  if (!applied) return std::nullopt;
  return applied->first;
}
std::uint64_t surface_generation() { return native_webview_tls().surface_generation; }
bool webview_exists() { return native_webview_tls().view != nullptr; }

void place_surface_over_board(float x, float y, float width, float height) {
  NativeWebviewHost& host = native_webview_tls();
  const WebRect board{x, y, width, height};
  // Stored even when no surface is open, so that a later install can clip against the board at
  // once.
  host.board_area = board;
  if (!host.request) return;
  const auto box = board::entity_screen_rect(host.request->board_id, host.request->entity);
  if (!box) return close_surface();
  // Holds the surface's place inside the element as fractions: left, top, width, height. With the
  // board at x = 50, a box at x = 100 of width 400, and fractions 0.25 and 0.5, the surface starts
  // at 50 + 100 + 100 = 250 and is 200 wide.
  const auto& f = host.request->surface_rect;
  place_surface_at({board.x + box->x + f[0] * box->width, board.y + box->y + f[1] * box->height, f[2] * box->width,
                    f[3] * box->height});
}

void place_surface_at(const WebRect& rect) {
  NativeWebviewHost& host = native_webview_tls();
  if (!host.request || host.full_window) return;
  // Compared with the previous frame's target, so the first frame that finds the element at rest
  // already counts as still.
  const bool moving = !close_enough(host.target, rect);
  host.target = rect;
  // Bounds are applied before the moving flag is cleared; the other order would show the window at
  // its old place for a moment.
  if (!moving) (void)apply_surface_bounds(rect);
  if (host.moving != moving) {
    host.moving = moving;
    refresh_visibility(host);
  }
}

void set_webview_factory(WebViewFactory factory) { factory_slot() = std::move(factory); }
void set_cookie_remover(CookieRemover remover) { remover_slot() = std::move(remover); }

// The inbox has to go together with the host. A new host counts generations from 1 again, so a
// leftover event could match a new view. The factory and cookie remover stay as set.
void reset_native_webview_host() {
  host_slot().reset();
  webview_inbox_tls().clear();
  update_state_tls().sign_in_results.clear();
}

}  // namespace tarvel::desktop::platform
