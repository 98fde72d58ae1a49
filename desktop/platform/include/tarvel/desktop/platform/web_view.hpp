#pragma once
// One native web view over the main window (WebKitGTK here): built with a start address,
// headers of its first request, scripts and page handlers; moved, shown and hidden later;
// its cookies read. The cookie store is the profile's, so cookies are also deleted without a
// view. The toolkit's own loop runs once per tick (`iterate_web_views`).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvel::desktop::platform {

// Logical pixels in the main window.
struct WebRect {
  float x = 0, y = 0, width = 0, height = 0;
  bool empty() const { return !(width > 0.0f) || !(height > 0.0f); }
  friend bool operator==(const WebRect&, const WebRect&) = default;
};

// The part of `a` inside `b` (empty when they do not meet).
WebRect intersect(const WebRect& a, const WebRect& b);

struct WebCookie {
  std::string name;
  std::string value;
};

struct UserScript {
  std::string source;
  bool main_frame_only = true;
};

// Called on the main thread while the toolkit's loop runs; they only queue.
struct WebViewHandlers {
  std::function<void(std::string)> message;              // a page's postMessage body as text
  std::function<void()> load_finished;
  std::function<bool(std::string_view url)> navigation;  // true: allowed
  std::function<bool(std::string_view url)> popup;       // true: opened as the library's own window
};

struct WebViewSpec {
  std::optional<std::filesystem::path> profile;  // none: the library's default storage
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // of the first request only
  WebRect bounds;
  WebRect clip;  // the part of `bounds` that shows
  std::vector<UserScript> scripts;
  WebViewHandlers handlers;
  bool block_file_drops = false;
  std::uintptr_t parent = 0;  // the main window's X11 id
};

class WebView {
 public:
  virtual ~WebView() = default;
  // The page is laid out at `bounds`; only `clip`, a non-empty part of it, shows.
  virtual std::expected<void, std::string> set_bounds(const WebRect& bounds, const WebRect& clip) = 0;
  virtual std::expected<void, std::string> set_visible(bool visible) = 0;
  virtual std::expected<std::vector<WebCookie>, std::string> cookies(std::string_view url) = 0;
};

using WebViewResult = std::expected<std::unique_ptr<WebView>, std::string>;
using WebViewFactory = std::function<WebViewResult(WebViewSpec)>;

// A WebKitGTK view in a borderless GTK window kept over the parent window.
WebViewResult create_webkit_view(WebViewSpec spec);

// Deletes every cookie called `name` that a request to `url` would carry from the store the
// web views of `profile` share (none: the library's default storage).
using CookieRemover = std::function<std::expected<void, std::string>(
    const std::optional<std::filesystem::path>& profile, std::string_view url, std::string_view name)>;
std::expected<void, std::string> delete_webkit_cookies(const std::optional<std::filesystem::path>& profile,
                                                      std::string_view url, std::string_view name);

// Runs the pending events of the web views' toolkit (GTK), without waiting.
void iterate_web_views();

// Ends every web view process of this program; for tests that check nothing is left.
void shutdown_web_views();

}  // namespace tarvel::desktop::platform
