// The web-view host's rules over a recording web view: fitting, the bounds slack, the
// same-surface rule and generations, visibility, full-window mode, page messages, sign-in
// cookies, their removal and the refusal of unsafe addresses.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>

#include "scripts.hpp"
#include "tarvel/desktop/platform/native_webview.hpp"
#include "tarvel/utils/net/asset_url.hpp"

namespace tarvel::desktop::platform {
namespace {

using Kind = NativeWebviewEvent::Kind;

// Shared by the fixture and the views it builds, so a test can still read what a view was told
// after the host has destroyed that view. A second build overwrites `spec`, while the lists and
// `visible` carry on from the earlier view.
struct Recorded {
  int built = 0;
  WebViewSpec spec;
  std::vector<WebRect> bounds;
  std::vector<WebRect> clips;
  // Empty until the first `set_visible` call, so a view that was not told anything differs from
  // one that was told to hide.
  std::optional<bool> visible;
  std::vector<WebCookie> cookies;
  bool alive = false;
};

class RecordingView final : public WebView {
 public:
  explicit RecordingView(std::shared_ptr<Recorded> r) : r_(std::move(r)) { r_->alive = true; }
  ~RecordingView() override { r_->alive = false; }
  // Both lists grow in the same call, so their last entries describe the same placement. The
  // bounds place the whole page and the clip is the part of it that may show.
  std::expected<void, std::string> set_bounds(const WebRect& b, const WebRect& clip) override {
    r_->bounds.push_back(b);
    r_->clips.push_back(clip);
    return {};
  }
  std::expected<void, std::string> set_visible(bool v) override {
    r_->visible = v;
    return {};
  }
  // The address is ignored: a test decides what the store holds by filling `cookies` before it
  // reports a finished load.
  std::expected<std::vector<WebCookie>, std::string> cookies(std::string_view) override { return r_->cookies; }

 private:
  std::shared_ptr<Recorded> r_;
};

class NativeWebviewHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tarvel-webview-" + std::to_string(::getpid()));
    // The folder is removed and not created again, so a test that finds the profile folder in it
    // knows the host made it.
    std::filesystem::remove_all(dir_);
    ::setenv("TARVEL_SESSION_FILE", (dir_ / "session.json").c_str(), 1);
    // The base has a path on purpose: the surface must load the root of this origin, not `/base/`.
    utils::net::asset_base().set("http://assets.test:8080/base/");
    // The host picks its profile folder on first use after a reset, so the session path has to be
    // set before that.
    reset_native_webview_host();
    // The factory captures the fixture, so `TearDown` has to replace it before the fixture goes
    // away.
    set_webview_factory([this](WebViewSpec spec) -> WebViewResult {
      ++rec_->built;
      rec_->spec = std::move(spec);
      return std::unique_ptr<WebView>(new RecordingView(rec_));
    });
  }
  void TearDown() override {
    close_surface();
    set_webview_factory({});
    // The cookie test's remover holds a reference to that test's local list, so it must not stay
    // installed for later tests.
    set_cookie_remover({});
    reset_native_webview_host();
    utils::net::asset_base().set(std::nullopt);
    ::unsetenv("TARVEL_SESSION_FILE");
    std::filesystem::remove_all(dir_);
  }
  // The two addresses differ so that tests can tell them apart: `/e/1` is framed in the surface,
  // `/watch/1` is what opens outside it.
  static board::EmbedActivation embed(std::string embed_url = "https://video.test/e/1") {
    return board::EmbedActivation{"b1", "https://video.test/watch/1", std::move(embed_url), 7, {0, 0, 1, 1},
                                  std::pair<float, float>{1280.0f, 720.0f}};
  }
  // Calls a handler as the page would, then drains the events.
  std::optional<std::string> page(const std::string& body) {
    // The handler only queues the event. The drain acts on it and returns the address to open, if
    // there is one; its last argument says the element still exists.
    rec_->spec.handlers.message(body);
    return drain_webview_events(800, 600, true);
  }

  std::filesystem::path dir_;
  std::shared_ptr<Recorded> rec_ = std::make_shared<Recorded>();
};

TEST_F(NativeWebviewHostTest, SurfaceLoadsTheAssetRootWithTheEmbedInItsScripts) {
  ASSERT_TRUE(install_embed_bridge(embed(), {10, 20, 400, 300}, 0));
  // The base's path is dropped and only scheme, host and port remain.
  EXPECT_EQ(rec_->spec.url, "http://assets.test:8080/");
  ASSERT_EQ(rec_->spec.headers.size(), 1u);
  EXPECT_EQ(rec_->spec.headers[0], (std::pair<std::string, std::string>{"referer", "http://assets.test:8080/"}));
  ASSERT_EQ(rec_->spec.scripts.size(), 2u);
  EXPECT_TRUE(rec_->spec.scripts[0].main_frame_only);
  // The first script builds the host page and belongs in the main frame alone; the second must
  // also run inside the embed's frame.
  EXPECT_FALSE(rec_->spec.scripts[1].main_frame_only);
  EXPECT_NE(rec_->spec.scripts[0].source.find("\"https://video.test/e/1\""), std::string::npos);
  EXPECT_EQ(rec_->spec.profile, dir_ / "webview-profile");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "webview-profile"));
  EXPECT_EQ(rec_->visible, true);
  EXPECT_TRUE(surface_visibility());
}

TEST_F(NativeWebviewHostTest, WithoutSessionPathNoProfile) {
  const char* home = std::getenv("HOME");
  // Copied because the pointer from `getenv` may no longer be valid once the variable is unset.
  const std::string saved = home ? home : "";
  ::unsetenv("TARVEL_SESSION_FILE");
  ::unsetenv("HOME");
  // Forgets the folder chosen from the environment of `SetUp`, so that the next use has neither
  // variable to go by.
  reset_native_webview_host();
  (void)surface_request();  // the host takes its profile folder on first use
  // Restored before the install: the host has made its choice by then, and the view must still get
  // no profile.
  if (home) ::setenv("HOME", saved.c_str(), 1);
  ASSERT_TRUE(install_embed_bridge(embed(), {0, 0, 400, 300}, 0));
  EXPECT_EQ(rec_->spec.profile, std::nullopt);
}

TEST_F(NativeWebviewHostTest, FitsTheViewportAndIgnoresQuarterPixelChanges) {
  ASSERT_TRUE(install_embed_bridge(embed(), {0, 0, 400, 300}, 0));
  EXPECT_EQ(applied_surface_bounds()->width, 400);
  // The content is 1280 × 960: a 400 × 200 area gets 266.67 × 200, centred across.
  ASSERT_TRUE(reposition_surface({0, 0, 400, 200}));
  // `back()` on an empty vector is undefined, so the test has to stop here if nothing was
  // recorded.
  ASSERT_FALSE(rec_->bounds.empty());
  const WebRect b = rec_->bounds.back();
  EXPECT_NEAR(b.width, 266.67f, 0.01f);
  EXPECT_FLOAT_EQ(b.height, 200);
  // The free width, 400 − 266.67 = 133.33, is split evenly, so x is 66.67.
  EXPECT_NEAR(b.x, (400 - 266.67f) / 2, 0.01f);
  const std::size_t moves = rec_->bounds.size();
  // A shift of exactly 0.25 still counts as no change.
  ASSERT_TRUE(reposition_surface({0.25f, 0, 400, 200}));
  EXPECT_EQ(rec_->bounds.size(), moves);
  // Measured from the last applied place, x = 0, and not from the ignored 0.25. Otherwise the
  // difference would be 0.01 and slow drift would go unnoticed.
  ASSERT_TRUE(reposition_surface({0.26f, 0, 400, 200}));
  EXPECT_EQ(rec_->bounds.size(), moves + 1);
}

TEST_F(NativeWebviewHostTest, SameEmbedKeepsItsViewAndOthersReplaceIt) {
  ASSERT_TRUE(install_embed_bridge(embed(), {0, 0, 400, 300}, 0));
  const std::uint64_t first = surface_generation();
  // Copied now because the next build overwrites `spec`, and the test needs the first view's
  // handlers after that view is gone.
  auto old_handlers = rec_->spec.handlers;
  auto same = embed();
  same.url = "https://video.test/other-page";  // not compared
  // A new rectangle for the same embed moves the existing view; reloading it would lose the state
  // of the page.
  ASSERT_TRUE(install_embed_bridge(same, {5, 5, 400, 300}, 0));
  EXPECT_EQ(rec_->built, 1);
  EXPECT_EQ(surface_generation(), first);
  ASSERT_TRUE(install_embed_bridge(embed("https://video.test/e/2"), {0, 0, 400, 300}, 0));
  EXPECT_EQ(rec_->built, 2);
  // The generation rises with each replacement, which lets the host tell a late event of the old
  // view from one of the current view.
  EXPECT_EQ(surface_generation(), first + 1);
  // The first view's close is dropped; the new one's is taken.
  old_handlers.message("tarvel:close");
  drain_webview_events(800, 600, true);
  EXPECT_TRUE(webview_exists());
  // Closing is handled inside the drain and gives the caller no address to open.
  EXPECT_EQ(page("tarvel:close"), std::nullopt);
  EXPECT_FALSE(webview_exists());
  EXPECT_EQ(surface_request(), nullptr);
}

// Suppression and selection are separate conditions, and either one hides the surface. Hiding
// keeps the view alive, so the page does not reload when it comes back.
TEST_F(NativeWebviewHostTest, HiddenWhileSuppressedOrNotSelectedAndBackAfterwards) {
  ASSERT_TRUE(install_embed_bridge(embed(), {0, 0, 400, 300}, 0));
  set_surface_suppressed(true);
  EXPECT_EQ(rec_->visible, false);
  set_surface_suppressed(false);
  EXPECT_EQ(rec_->visible, true);
  set_surface_selected(false);
  EXPECT_EQ(rec_->visible, false);
  set_surface_selected(true);
  EXPECT_EQ(rec_->visible, true);
  EXPECT_TRUE(webview_exists());
}

TEST_F(NativeWebviewHostTest, FullscreenTwiceRestoresTheElementsRectangle) {
  ASSERT_TRUE(install_embed_bridge(embed(), {100, 89, 320, 180}, 0));
  page("tarvel:fullscreen");
  // The scale is min(800 / 1280, 600 / 720) = 0.625, so the page becomes 800 × 450 and the width
  // is the limiting side.
  EXPECT_NEAR(rec_->bounds.back().width, 800, 0.01f);  // 1280 × 720 fitted into 800 × 600
  page("tarvel:fullscreen");
  // 320 × 180 has the same shape as 1280 × 720, so fitting trims nothing and the element's own
  // rectangle must come back exactly.
  const WebRect back = rec_->bounds.back();
  EXPECT_FLOAT_EQ(back.x, 100);
  EXPECT_FLOAT_EQ(back.y, 89);
  EXPECT_FLOAT_EQ(back.width, 320);
  EXPECT_FLOAT_EQ(back.height, 180);
}

TEST_F(NativeWebviewHostTest, PageMessagesAndPopups) {
  ASSERT_TRUE(install_embed_bridge(embed(), {0, 0, 400, 300}, 0));
  // An error report from the page is not a request to open anything, and neither is an address
  // with a scheme such as `ftp`.
  EXPECT_EQ(page("tarvel:surface-host:error:TypeError:x"), std::nullopt);
  EXPECT_EQ(page(R"({"type":"tarvel:open-url","url":"ftp://files.test/a"})"), std::nullopt);
  // An embed player's address is turned into the ordinary watch page: the id is taken from the
  // path and the query is dropped.
  EXPECT_EQ(page(R"({"type":"tarvel:open-url","url":"https://www.youtube.com/embed/abc?x=1"})"),
            "https://www.youtube.com/watch?v=abc");
  EXPECT_EQ(page("tarvel:open"), "https://video.test/watch/1");
  // Two in one tick: the later one.
  rec_->spec.handlers.message("tarvel:open");
  rec_->spec.handlers.message(R"({"type":"tarvel:open-url","url":"https://b.test/x"})");
  EXPECT_EQ(drain_webview_events(800, 600, true), "https://b.test/x");
  // Pop-ups never open; about:blank means the embed's own address.
  EXPECT_FALSE(rec_->spec.handlers.popup("about:blank"));
  // The handler's `false` refuses the new window, but the address is still queued for opening
  // outside.
  EXPECT_EQ(drain_webview_events(800, 600, true), "https://video.test/watch/1");
  EXPECT_FALSE(rec_->spec.handlers.popup("https://c.test/"));
  EXPECT_FALSE(rec_->spec.handlers.popup("javascript:alert(1)"));
  EXPECT_EQ(drain_webview_events(800, 600, true), "https://c.test/");
  for (const char* refused : {"javascript:alert(1)", "file:///etc/passwd", "data:text/html,x"})
    EXPECT_FALSE(rec_->spec.handlers.navigation(refused)) << refused;
  // Navigation is answered at once by the handler's return value, with no drain. Here
  // `about:blank` is allowed as it stands, unlike in a pop-up, where it stands for another
  // address.
  EXPECT_TRUE(rec_->spec.handlers.navigation("about:blank"));
  EXPECT_TRUE(rec_->spec.handlers.navigation("https://d.test/"));
  // The element gone: the surface closes.
  drain_webview_events(800, 600, false);
  EXPECT_FALSE(webview_exists());
}

// Outside full-window mode only the part over the board shows; wholly off the board the
// surface hides, and comes back when its element does.
TEST_F(NativeWebviewHostTest, ShowsOnlyThePartOverTheBoard) {
  // This has to come before the install: with a request present, the call looks for the element on
  // the board and closes the surface when it finds none.
  place_surface_over_board(0, 39, 800, 561);  // the board widget reports itself every frame
  auto request = embed();
  // Without a viewport there is no aspect to fit, so the surface takes the element's rectangle
  // unchanged and exact comparisons work.
  request.surface_viewport.reset();
  ASSERT_TRUE(install_embed_bridge(request, {-100, 100, 400, 300}, 0));
  // The first placement travels in the spec; `set_bounds` serves the later moves.
  EXPECT_EQ(rec_->spec.bounds, (WebRect{-100, 100, 400, 300}));
  // The element spans x −100 to 300 and the board starts at 0, so 300 of its 400 pixels remain.
  // Vertically, 100 to 400 lies within the board's 39 to 600.
  EXPECT_EQ(rec_->spec.clip, (WebRect{0, 100, 300, 300}));
  EXPECT_EQ(rec_->visible, true);

  ASSERT_TRUE(reposition_surface({100, 0, 400, 300}));  // its top under the tab bar
  EXPECT_EQ(rec_->bounds.back(), (WebRect{100, 0, 400, 300}));
  // The element spans y 0 to 300 and the board begins at 39, which leaves 300 − 39 = 261.
  EXPECT_EQ(rec_->clips.back(), (WebRect{100, 39, 400, 261}));
  const std::size_t moves = rec_->bounds.size();
  ASSERT_TRUE(reposition_surface({100, 700, 400, 300}));  // below the board
  EXPECT_EQ(rec_->visible, false);
  EXPECT_FALSE(surface_visibility());
  // With nothing left to show, the surface is hidden where it was and gets no new bounds.
  EXPECT_EQ(rec_->bounds.size(), moves);
  ASSERT_TRUE(reposition_surface({100, 300, 400, 300}));
  EXPECT_EQ(rec_->visible, true);
  // The element ends at 600, exactly the board's lower edge (39 + 561), so nothing is cut off.
  EXPECT_EQ(rec_->clips.back(), (WebRect{100, 300, 400, 300}));

  // Full window covers the tab bar too; back on the board, the clip returns.
  ASSERT_TRUE(reposition_surface({100, 0, 400, 300}));
  page("tarvel:fullscreen");
  // 400 × 300 doubles to exactly 800 × 600, so no margin is left on either side.
  EXPECT_EQ(rec_->bounds.back(), (WebRect{0, 0, 800, 600}));
  EXPECT_EQ(rec_->clips.back(), rec_->bounds.back());
  page("tarvel:fullscreen");
  EXPECT_EQ(rec_->clips.back(), (WebRect{100, 39, 400, 261}));
}

// While the board moves under it the surface hides, and it does not follow: a native window
// moved a frame after the board's image leaves its page behind over the board. The first frame
// that finds the element where the last one did moves the surface there and shows it.
TEST_F(NativeWebviewHostTest, WhileTheBoardMovesTheSurfaceHidesAndShowsAgainWhereItBelongs) {
  place_surface_over_board(0, 39, 800, 561);
  auto request = embed();
  request.surface_viewport.reset();
  ASSERT_TRUE(install_embed_bridge(request, {100, 100, 400, 300}, 0));
  // The same rectangle as at the install, so this frame counts as standing still.
  place_surface_at({100, 100, 400, 300});
  EXPECT_EQ(rec_->visible, true) << "in place";
  const std::size_t moves = rec_->bounds.size();
  // Each step is far more than a quarter pixel from the one before, so every frame counts as
  // movement.
  for (const float x : {90.0f, 70.0f, 40.0f}) {
    place_surface_at({x, 100, 400, 300});
    EXPECT_EQ(rec_->visible, false) << x;
    EXPECT_FALSE(surface_visibility()) << x;
  }
  EXPECT_EQ(rec_->bounds.size(), moves) << "not moved while the board moves";
  // Repeats the last x of the loop. One such frame is enough both to move the surface and to show
  // it.
  place_surface_at({40, 100, 400, 300});
  EXPECT_EQ(rec_->visible, true);
  EXPECT_EQ(rec_->bounds.back(), (WebRect{40, 100, 400, 300}));
  // Less than a quarter pixel is standing still.
  place_surface_at({40.2f, 100, 400, 300});
  EXPECT_EQ(rec_->visible, true);
}

TEST_F(NativeWebviewHostTest, RenderStepClosesASurfaceWithoutScreenRectangle) {
  // The same call made before and after the install separates the two cases: without a request it
  // does nothing, with one it needs a rectangle for the element.
  place_surface_over_board(0, 39, 800, 561);  // nothing without a request
  ASSERT_TRUE(install_embed_bridge(embed(), {0, 0, 400, 300}, 0));
  place_surface_over_board(0, 39, 800, 561);  // board "b1" is not shown: no rectangle
  EXPECT_FALSE(webview_exists());
  EXPECT_EQ(surface_request(), nullptr);
}

TEST_F(NativeWebviewHostTest, UnsafeOrMissingAddressesBuildNothing) {
  for (const char* bad : {"javascript:alert(1)", "file:///etc/passwd"}) {
    auto result = install_embed_bridge(embed(bad), {0, 0, 400, 300}, 0);
    EXPECT_FALSE(result) << bad;
    auto other = embed();
    // The page address is checked as well as the embed address, although only the latter is
    // framed, because `tarvel:open` hands it out.
    other.url = bad;
    EXPECT_FALSE(install_embed_bridge(other, {0, 0, 400, 300}, 0)) << bad;
  }
  EXPECT_FALSE(install_oauth_close_button("javascript:alert(1)", "http://api.test", 800, 600, 0));
  // From here the addresses are good and only the asset origin is absent, so the error must name
  // that.
  utils::net::asset_base().set(std::nullopt);
  auto result = install_embed_bridge(embed(), {0, 0, 400, 300}, 0);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "native surface host requires an HTTP asset origin");
  // Covers all six refused installs above: four from the loop, the sign-in page and the one
  // without an origin.
  EXPECT_EQ(rec_->built, 0);
}

TEST_F(NativeWebviewHostTest, ScriptsCarryTheEmbedAddressAsALiteral) {
  // The quote and the backslash gain a backslash, while the apostrophe and `</script>` stay as
  // they are. U+2028 is written as an escape because older JavaScript treats it as a line break
  // inside a string literal.
  const std::string script = surface_host_script("https://e.test/?a=\"&b='&c=<\\</script>\xE2\x80\xA8");
  EXPECT_NE(script.find(R"("https://e.test/?a=\"&b='&c=<\\</script>\u2028")"), std::string::npos);
  EXPECT_NE(script.find("frame.src = EMBED_URL"), std::string::npos);
  // A byte that is not valid UTF-8 becomes the escape for the replacement character, so the
  // literal stays well formed.
  EXPECT_EQ(js_string_literal("\xFF"), "\"\\ufffd\"");
}

TEST_F(NativeWebviewHostTest, SignInCookieDecidesAndCancelFails) {
  ASSERT_TRUE(install_oauth_close_button("http://api.test/oauth/yandex", "http://api.test", 1024, 768, 0));
  EXPECT_TRUE(sign_in_window_open());
  // Neither another cookie nor an `auth_token` with an empty value ends the sign-in; the window
  // stays open and no result is reported.
  rec_->cookies = {{"theme", "dark"}, {"auth_token", ""}};
  rec_->spec.handlers.load_finished();
  drain_webview_events(1024, 768, true);
  EXPECT_TRUE(webview_exists());
  EXPECT_TRUE(update_state_tls().sign_in_results.empty());
  // With two cookies of the same name, the first one that has a value is taken.
  rec_->cookies = {{"auth_token", "tok-1"}, {"auth_token", "later"}};
  rec_->spec.handlers.load_finished();
  // Two finished loads in one tick must still give one result, as the first closes the window.
  rec_->spec.handlers.load_finished();
  drain_webview_events(1024, 768, true);
  EXPECT_FALSE(webview_exists());
  ASSERT_EQ(update_state_tls().sign_in_results.size(), 1u);
  EXPECT_EQ(update_state_tls().sign_in_results[0], "tok-1");

  ASSERT_TRUE(install_oauth_close_button("http://api.test/oauth/vk", "http://api.test", 1024, 768, 0));
  rec_->spec.handlers.message("tarvel:oauth-cancel");
  drain_webview_events(1024, 768, true);
  // The test does not clear the results, so the cancellation follows the token as the second
  // entry.
  ASSERT_EQ(update_state_tls().sign_in_results.size(), 2u);
  EXPECT_EQ(update_state_tls().sign_in_results[1], std::unexpected(std::string("Вход отменён")));
  // The window follows the window size while open.
  ASSERT_TRUE(install_oauth_close_button("http://api.test/oauth/vk", "http://api.test", 1024, 768, 0));
  // The sign-in window takes its size from the drain's arguments, without a separate reposition
  // call.
  drain_webview_events(1200, 900, true);
  EXPECT_FLOAT_EQ(rec_->bounds.back().width, 1200);
}

// The removal reaches the store the views share, whether a view is open or not; before any
// view the profile folder is only named, not created.
TEST_F(NativeWebviewHostTest, CookieRemovalGoesToTheViewsProfile) {
  struct Removal {
    std::optional<std::filesystem::path> profile;
    std::string url, name;
  };
  std::vector<Removal> removals;
  set_cookie_remover([&](const std::optional<std::filesystem::path>& profile, std::string_view url,
                         std::string_view name) -> std::expected<void, std::string> {
    removals.push_back({profile, std::string(url), std::string(name)});
    // The entry is added before the check, so the third call itself is recorded and then fails.
    if (removals.size() == 3) return std::unexpected(std::string("store unavailable"));
    return {};
  });
  EXPECT_TRUE(delete_webview_cookies("http://api.test", "auth_token"));
  // The removal must work from the folder's name alone, without leaving an empty profile behind.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "webview-profile"));
  ASSERT_TRUE(install_oauth_close_button("http://api.test/oauth/vk", "http://api.test", 1024, 768, 0));
  EXPECT_TRUE(delete_webview_cookies("http://api.test", "auth_token"));
  close_surface();
  // The trailing slash shows that the address reaches the remover unchanged, and the remover's
  // error must reach the caller.
  const auto failed = delete_webview_cookies("http://api.test/", "auth_token");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "store unavailable");
  ASSERT_EQ(removals.size(), 3u);
  for (const Removal& r : removals) {
    // The first removal ran before any view existed, yet it must name the same profile that the
    // sign-in view was later given.
    EXPECT_EQ(r.profile, rec_->spec.profile);
    EXPECT_EQ(r.name, "auth_token");
  }
  EXPECT_EQ(removals[2].url, "http://api.test/");
}

}  // namespace
}  // namespace tarvel::desktop::platform
