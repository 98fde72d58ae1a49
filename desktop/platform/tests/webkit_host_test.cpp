// The host on WebKitGTK under Xvfb, with pages from the service stand-in: the surface's
// first request and its frame, the sign-in cookie and its removal, Escape, and no web process
// left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "stand_in.hpp"
#include "tarvel/desktop/platform/native_webview.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "xvfb_fixture.hpp"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <X11/Xutil.h>

#include <stb/stb_image_write.h>

namespace tarvel::desktop::platform {
namespace {

// Children of this process that are WebKit's own (web and network processes).
int web_processes() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, comm, state, ppid;
    if (!(stat >> pid >> comm >> state >> ppid)) continue;
    if (ppid == std::to_string(::getpid()) && comm.find("WebKit") != std::string::npos) ++count;
  }
  return count;
}

class WebKitHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = static_cast<Display*>(ui::testing::xvfb().display());
    ASSERT_NE(display_, nullptr);
    // A home of its own: cookies of one test's pages do not reach the next.
    home_ = std::filesystem::path(::testing::TempDir()) /
            ("tarvel-webkit-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("TARVEL_SESSION_FILE", (home_ / "session.json").c_str(), 1);
    // Xvfb has no GPU: WebKit's accelerated compositing on software GL keeps showing the old
    // picture after a web view is resized, so these pages draw without it.
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    set_webview_factory({});
    reset_native_webview_host();
    utils::net::asset_base().set(service_.base_url());
    // The program's window stands in as a plain X window at (50, 40).
    parent_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 50, 40, 900, 700, 0, 0, 0xffffff);
    XMapWindow(display_, parent_);
    XSync(display_, False);
  }
  void TearDown() override {
    close_surface();
    shutdown_web_views();
    XDestroyWindow(display_, parent_);
    XSync(display_, False);
    utils::net::asset_base().set(std::nullopt);
    reset_native_webview_host();
    EXPECT_TRUE(web_processes_ended());
    ::unsetenv("TARVEL_SESSION_FILE");
    std::filesystem::remove_all(home_);
  }

  // Web processes end with their context; nothing stays behind.
  static bool web_processes_ended() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (web_processes() > 0 && std::chrono::steady_clock::now() < deadline) {
      iterate_web_views();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return web_processes() == 0;
  }

  // The cookies stored in the host's profile for `url`, read through a view that is never
  // shown.
  std::vector<WebCookie> stored_cookies(const std::string& url) {
    WebViewSpec spec;
    spec.profile = home_ / "webview-profile";
    spec.url = "about:blank";
    spec.bounds = spec.clip = {0, 0, 10, 10};
    auto view = create_webkit_view(std::move(spec));
    if (!view) return {};
    auto cookies = (*view)->cookies(url);
    EXPECT_TRUE(cookies) << cookies.error();
    return cookies.value_or(std::vector<WebCookie>{});
  }

  // Loads `url` in a view of the host's profile, never shown, with `script` run at the start
  // of its page, until the page has loaded.
  bool visit(const std::string& url, const std::string& script) {
    bool loaded = false;
    WebViewSpec spec;
    spec.profile = home_ / "webview-profile";
    spec.url = url;
    spec.scripts = {{script, true}};
    spec.bounds = spec.clip = {0, 0, 10, 10};
    spec.handlers.load_finished = [&] { loaded = true; };
    spec.handlers.navigation = [](std::string_view) { return true; };
    auto view = create_webkit_view(std::move(spec));
    return view && run_until([&] { return loaded; });
  }

  // The stored cookies as sorted "name=value" texts.
  std::vector<std::string> cookie_texts(const std::string& url) {
    std::vector<std::string> out;
    for (const WebCookie& c : stored_cookies(url)) out.push_back(c.name + "=" + c.value);
    std::ranges::sort(out);
    return out;
  }

  // As if the program ended and started again: every web context and process goes.
  bool restart_web_views() {
    shutdown_web_views();
    reset_native_webview_host();
    return web_processes_ended();
  }

  // Runs ticks (GTK, then the host's drain) until `done` holds or 20 s pass.
  template <class F>
  bool run_until(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      iterate_web_views();
      last_open_ = drain_webview_events(900, 700, true);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void settle_ms(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    run_until([&] { return std::chrono::steady_clock::now() > until; });
  }

  // The screen around the parent window, for looking at.
  void save_screenshot(const char* name) {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), 0, 0, 1000, 800, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < 800; ++y)
      for (int x = 0; x < 1000; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        rgb.insert(rgb.end(), {std::uint8_t(p >> 16), std::uint8_t(p >> 8), std::uint8_t(p)});
      }
    XDestroyImage(image);
    stbi_write_png((std::string(TARVEL_TEST_OUTPUT) + "/" + name).c_str(), 1000, 800, 3, rgb.data(), 1000 * 3);
  }

  // One screen pixel as 0xRRGGBB.
  std::uint32_t screen_pixel(int x, int y) {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    const auto p = static_cast<std::uint32_t>(XGetPixel(image, 0, 0) & 0xffffff);
    XDestroyImage(image);
    return p;
  }

  std::optional<nlohmann::json> request_to(std::string_view path_prefix) {
    for (const auto& r : service_.requests())
      if (r["target"].get<std::string>().starts_with(path_prefix)) return r;
    return std::nullopt;
  }

  test::ServiceStandIn service_;
  std::filesystem::path home_;
  Display* display_ = nullptr;
  ::Window parent_ = 0;
  std::optional<std::string> last_open_;
};

TEST_F(WebKitHostTest, SurfaceHostPageCarriesTheRefererAndFramesTheEmbed) {
  const std::string embed_path = "/embed/it's?q=%22%3C&r=1";
  board::EmbedActivation request{"b1", service_.base_url() + "/embed/page", service_.base_url() + embed_path, 7,
                                 {0, 0, 1, 1}, std::nullopt};
  const auto installed = install_embed_bridge(request, {10, 20, 400, 300}, parent_);
  ASSERT_TRUE(installed) << installed.error();
  ASSERT_TRUE(run_until([&] { return request_to("/embed/").has_value(); }));
  const auto root = request_to("/");
  ASSERT_TRUE(root);
  EXPECT_EQ((*root)["target"], "/");
  EXPECT_EQ((*root)["headers"]["referer"], service_.base_url() + "/");
  EXPECT_EQ((*request_to("/embed/"))["target"], embed_path);
  // The surface's page shows over the parent's white at the rectangle.
  const bool drawn = run_until([&] { return screen_pixel(50 + 10 + 200, 40 + 20 + 150) == 0x202020u; });
  save_screenshot("surface.png");
  EXPECT_TRUE(drawn);
  // The page's ready report keeps the surface shown.
  EXPECT_TRUE(surface_visibility());
  set_surface_suppressed(true);
  EXPECT_FALSE(surface_visibility());
  set_surface_suppressed(false);
  EXPECT_TRUE(surface_visibility());
}

// Half off the board: the window starts at the board's left edge and the page inside it
// keeps its place, so the toolbar at its top right shows where it belongs.
TEST_F(WebKitHostTest, ASurfaceHalfOffTheBoardShowsOnlyItsPartOverIt) {
  place_surface_over_board(0, 39, 900, 661);
  const std::uint32_t left_of_window = screen_pixel(20, 40 + 250);
  board::EmbedActivation request{"b1", service_.base_url() + "/embed/page", service_.base_url() + "/embed/clip", 7,
                                 {0, 0, 1, 1}, std::nullopt};
  ASSERT_TRUE(install_embed_bridge(request, {-200, 100, 400, 300}, parent_));
  // The toolbar's bottom padding under its last button: 8 px in from the surface's right edge
  // (x 200), then 5 px of padding and half a 32 px button; below the 32 px button row.
  const int bar_x = 50 + 200 - 8 - 5 - 16, bar_y = 40 + 100 + 8 + 5 + 32 + 2;
  const auto toolbar_shown = [&] {
    const std::uint32_t bar = screen_pixel(bar_x, bar_y);
    return (bar >> 16) < 0x60 && (bar & 0xff) > (bar >> 16) + 8;
  };
  const bool shown = run_until(toolbar_shown);
  save_screenshot("surface_clipped.png");
  ASSERT_TRUE(shown) << std::hex << screen_pixel(bar_x, bar_y);
  EXPECT_EQ(screen_pixel(20, 40 + 250), left_of_window) << "nothing left of the board";
  EXPECT_EQ(screen_pixel(50 + 100, 40 + 250), 0x202020u) << "the surface's page";
}

// The content's aspect on the real window: a 1280-wide viewport built at 400 × 300 is 1280 ×
// 960 of content, so an area of 400 × 200 shows it 266.67 × 200, centred, the parent beside it.
TEST_F(WebKitHostTest, TheViewportsAspectFitsTheAreaCentred) {
  board::EmbedActivation request{"b1", service_.base_url() + "/embed/page", service_.base_url() + "/embed/clip", 7,
                                 {0, 0, 1, 1}, std::pair<float, float>{1280.0f, 720.0f}};
  ASSERT_TRUE(install_embed_bridge(request, {10, 20, 400, 300}, parent_));
  ASSERT_TRUE(run_until([&] { return screen_pixel(50 + 10 + 200, 40 + 20 + 150) == 0x202020u; }));
  ASSERT_TRUE(reposition_surface({10, 20, 400, 200}));
  ASSERT_TRUE(applied_surface_bounds());
  EXPECT_NEAR(applied_surface_bounds()->x, 10 + 66.67f, 0.01f);
  EXPECT_NEAR(applied_surface_bounds()->width, 266.67f, 0.01f);
  EXPECT_FLOAT_EQ(applied_surface_bounds()->height, 200);
  const int left = 50 + 10 + 67, right = 50 + 10 + 333, y = 40 + 20 + 100;
  const bool fitted = run_until([&] {
    return screen_pixel(left - 3, y) == 0xffffffu && screen_pixel(left + 3, y) == 0x202020u &&
           screen_pixel(right - 3, y) == 0x202020u && screen_pixel(right + 3, y) == 0xffffffu;
  });
  settle_ms(800);
  save_screenshot("surface_fitted.png");
  EXPECT_TRUE(fitted) << std::hex << screen_pixel(left - 3, y) << " " << screen_pixel(left + 3, y) << " "
                      << screen_pixel(right - 3, y) << " " << screen_pixel(right + 3, y);
}

// The toolbar's buttons, clicked with real input: full window twice, then close.
TEST_F(WebKitHostTest, ToolbarGoesFullWindowAndBackThenCloses) {
  board::EmbedActivation request{"b1", service_.base_url() + "/embed/page", service_.base_url() + "/embed/clip", 7,
                                 {0, 0, 1, 1}, std::nullopt};
  ASSERT_TRUE(install_embed_bridge(request, {10, 20, 400, 300}, parent_));
  ASSERT_TRUE(run_until([&] { return request_to("/embed/").has_value(); }));
  const std::uint64_t generation = surface_generation();
  ASSERT_TRUE(install_embed_bridge(request, {10, 20, 400, 300}, parent_));
  EXPECT_EQ(surface_generation(), generation);
  // Buttons: 32 px, 6 px apart, in a bar 8 px from the top right with 5 px inside it.
  auto click = [&](int right, int top, int index_from_right) {
    const int x = right - 8 - 5 - 16 - index_from_right * 38;
    const int y = top + 8 + 5 + 16;
    XTestFakeMotionEvent(display_, -1, x, y, 0);
    XTestFakeButtonEvent(display_, 1, True, 0);
    XTestFakeButtonEvent(display_, 1, False, 0);
    XFlush(display_);
  };
  settle_ms(800);
  click(50 + 10 + 400, 40 + 20, 1);
  // 400 × 300 content fitted into the 900 × 700 window: 900 × 675, centred down.
  ASSERT_TRUE(run_until([&] { return applied_surface_bounds() && applied_surface_bounds()->width == 900; }));
  EXPECT_FLOAT_EQ(applied_surface_bounds()->height, 675);
  EXPECT_FLOAT_EQ(applied_surface_bounds()->y, 12.5f);
  // The page fills the window, far from where the element was.
  const bool filled = run_until([&] { return screen_pixel(50 + 700, 40 + 500) == 0x202020u; });
  settle_ms(800);
  save_screenshot("surface_full_window.png");
  EXPECT_TRUE(filled) << std::hex << screen_pixel(50 + 700, 40 + 500);
  click(50 + 900, 40 + 12, 1);
  ASSERT_TRUE(run_until([&] { return applied_surface_bounds() && applied_surface_bounds()->width == 400; }));
  EXPECT_FLOAT_EQ(applied_surface_bounds()->x, 10);
  EXPECT_FLOAT_EQ(applied_surface_bounds()->y, 20);
  settle_ms(800);
  click(50 + 10 + 400, 40 + 20, 0);
  ASSERT_TRUE(run_until([&] { return !webview_exists(); }));
}

TEST_F(WebKitHostTest, SignInAfterSeveralPagesYieldsOneToken) {
  service_.command({{"cmd", "web_pages"}, {"steps", 2}, {"token", "tok-web"}});
  const std::string page = service_.base_url() + "/oauth/yandex?redirect=" + service_.base_url() + "/login";
  ASSERT_TRUE(install_oauth_close_button(page, service_.base_url(), 800, 600, parent_));
  auto& results = update_state_tls().sign_in_results;
  ASSERT_TRUE(run_until([&] { return !results.empty(); }));
  // A little longer: nothing more arrives.
  const auto quiet = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  run_until([&] { return std::chrono::steady_clock::now() > quiet; });
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], "tok-web");
  EXPECT_FALSE(webview_exists());
  int pages = 0;
  for (const auto& r : service_.requests()) pages += r["target"].get<std::string>().starts_with("/oauth/yandex");
  EXPECT_EQ(pages, 3);
}

TEST_F(WebKitHostTest, EscapeCancelsTheSignIn) {
  service_.command({{"cmd", "web_pages"}, {"steps", 0}, {"token", ""}});
  ASSERT_TRUE(install_oauth_close_button(service_.base_url() + "/oauth/vk", service_.base_url(), 800, 600, parent_));
  ASSERT_TRUE(run_until([&] { return request_to("/oauth/vk").has_value(); }));
  // Let the empty cookie's page settle, then click into the page and press Escape.
  const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
  run_until([&] { return std::chrono::steady_clock::now() > settle; });
  EXPECT_TRUE(webview_exists());
  XTestFakeMotionEvent(display_, -1, 50 + 300, 40 + 300, 0);
  XTestFakeButtonEvent(display_, 1, True, 0);
  XTestFakeButtonEvent(display_, 1, False, 0);
  XFlush(display_);
  run_until([&] { return std::chrono::steady_clock::now() > settle + std::chrono::milliseconds(300); });
  const KeyCode escape = XKeysymToKeycode(display_, XK_Escape);
  XTestFakeKeyEvent(display_, escape, True, 0);
  XTestFakeKeyEvent(display_, escape, False, 0);
  XFlush(display_);
  auto& results = update_state_tls().sign_in_results;
  ASSERT_TRUE(run_until([&] { return !results.empty(); }));
  EXPECT_EQ(results[0], std::unexpected(std::string("Вход отменён")));
  EXPECT_FALSE(webview_exists());
}

// The provider's cookie outlives its sign-in window; sign-out's removal takes it, so the next
// sign-in page cannot hand back the previous user's token.
TEST_F(WebKitHostTest, SignOutRemovesTheSignInCookieLeftByThePage) {
  // Nothing stored yet: the removal starts no web process.
  EXPECT_TRUE(delete_webview_cookies(service_.base_url(), "auth_token"));
  EXPECT_EQ(web_processes(), 0);

  service_.command({{"cmd", "web_pages"}, {"steps", 0}, {"token", "tok-web"}});
  ASSERT_TRUE(install_oauth_close_button(service_.base_url() + "/oauth/yandex", service_.base_url(), 800, 600, parent_));
  auto& results = update_state_tls().sign_in_results;
  ASSERT_TRUE(run_until([&] { return !results.empty(); }));
  EXPECT_EQ(results[0], "tok-web");
  results.clear();
  EXPECT_FALSE(webview_exists());
  EXPECT_EQ(cookie_texts(service_.base_url()), (std::vector<std::string>{"auth_token=tok-web"}));

  const auto removed = delete_webview_cookies(service_.base_url(), "auth_token");
  EXPECT_TRUE(removed) << removed.error();
  EXPECT_TRUE(cookie_texts(service_.base_url()).empty());

  // A sign-in page that sets nothing now signs nobody in.
  service_.command({{"cmd", "web_pages"}, {"steps", 1000}});
  ASSERT_TRUE(install_oauth_close_button(service_.base_url() + "/oauth/vk", service_.base_url(), 800, 600, parent_));
  ASSERT_TRUE(run_until([&] { return request_to("/oauth/vk?step=3").has_value(); }));
  settle_ms(300);
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(webview_exists());
}

// A lasting cookie is removed from the profile on disk, and only it, also when no web view
// of this run exists: the next start finds none.
TEST_F(WebKitHostTest, SignOutRemovesALastingTokenCookieFromTheProfileOnDisk) {
  ASSERT_TRUE(visit(service_.base_url() + "/", "document.cookie = 'auth_token=old; max-age=3600; path=/';"
                                               "document.cookie = 'keep=1; max-age=3600; path=/';"));
  EXPECT_EQ(cookie_texts(service_.base_url()), (std::vector<std::string>{"auth_token=old", "keep=1"}));
  ASSERT_TRUE(restart_web_views());
  const auto removed = delete_webview_cookies(service_.base_url(), "auth_token");
  EXPECT_TRUE(removed) << removed.error();
  ASSERT_TRUE(restart_web_views());
  EXPECT_EQ(cookie_texts(service_.base_url()), (std::vector<std::string>{"keep=1"}));
}

}  // namespace
}  // namespace tarvel::desktop::platform
