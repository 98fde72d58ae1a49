// The web views on the tick: one activation per tick, the sign-in window from the provider
// button to `LoginFinished`, stale outcomes never delivered, and a surface whose board is
// no longer shown closed.
#include <gtest/gtest.h>

#include <memory>

#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/platform/native_webview.hpp"
#include "tarvel/desktop/state/message_service_payloads.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "update_fixture.hpp"

namespace tarvel::desktop {
namespace {

using platform::WebCookie;
using platform::WebViewSpec;

// State shared by the fixture and the fake view. It outlives the view, so a test can still read
// `alive` after the view is destroyed.
struct Recorded {
  WebViewSpec spec;
  std::vector<WebCookie> cookies;
  bool alive = false;
};

// Bounds and visibility calls succeed and leave no trace. What a test can observe is the spec, the
// handlers inside it and whether the view still exists.
class RecordingView final : public platform::WebView {
 public:
  explicit RecordingView(std::shared_ptr<Recorded> r) : r_(std::move(r)) { r_->alive = true; }
  ~RecordingView() override { r_->alive = false; }
  std::expected<void, std::string> set_bounds(const platform::WebRect&, const platform::WebRect&) override { return {}; }
  std::expected<void, std::string> set_visible(bool) override { return {}; }
  // Hands out the list as it stands at the moment of the call, whatever URL is asked for. A test
  // can therefore make a cookie appear between two page loads.
  std::expected<std::vector<WebCookie>, std::string> cookies(std::string_view) override { return r_->cookies; }

 private:
  std::shared_ptr<Recorded> r_;
};

class WebViewsTick : public testing::UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    set_env("TARVEL_API", "http://api.test");
    set_env("TARVEL_ASSET_BASE", "http://assets.test");
    utils::net::asset_base().set("http://assets.test");
    platform::reset_native_webview_host();
    // The spec is stored before the view is built, so its handlers can be called as soon as the
    // view exists. All views of a test share `rec_`: a later one overwrites the spec, and `alive`
    // describes one view at a time.
    platform::set_webview_factory([this](WebViewSpec spec) -> platform::WebViewResult {
      rec_->spec = std::move(spec);
      return std::unique_ptr<platform::WebView>(new RecordingView(rec_));
    });
  }
  // The surface is closed first, and the factory, which captures this fixture, is replaced before
  // the fixture goes away. The activation queue is thread-local and would otherwise carry entries
  // into the next test on this thread.
  void TearDown() override {
    platform::close_surface();
    platform::set_webview_factory({});
    platform::reset_native_webview_host();
    utils::net::asset_base().set(std::nullopt);
    board::host_embed_activations_tls().clear();
    UpdateTest::TearDown();
  }

  // The window-side actions of a task, answered as the toolkit would for window 1 (X11).
  std::vector<Message> window_messages(AppTask task) {
    std::vector<Message> out;
    // Replies come out in the order of the actions. Other kinds of action are skipped, so an empty
    // result means no window query and no finished message, not that the task was empty.
    for (auto& action : task.actions()) {
      if (auto* latest = std::get_if<AppTask::LatestWindow>(&action)) out.push_back(latest->to_message(1u));
      if (auto* handle = std::get_if<AppTask::GetNativeHandle>(&action))
        out.push_back(handle->to_message(ui::NativeHandle{ui::NativeHandle::Kind::X11, 0x42, 0}));
      if (auto* done = std::get_if<AppTask::Done>(&action)) out.push_back(done->message);
    }
    return out;
  }

  // The replies are only returned. A test that wants the next step must pass them to `update`
  // itself.
  std::vector<Message> tick(AppState& state) { return window_messages(update(state, Message::Tick{})); }

  std::shared_ptr<Recorded> rec_ = std::make_shared<Recorded>();
};

TEST_F(WebViewsTick, TwoActivationsInOneTickOpenOnlyTheSecond) {
  AppState state;
  auto& queue = board::host_embed_activations_tls();
  queue.push_back({"b1", "https://a.test/", "https://a.test/e", 1, {0, 0, 1, 1}, std::nullopt});
  queue.push_back({"b1", "https://b.test/", "https://b.test/e", 2, {0.5f, 0.5f, 0.5f, 0.5f},
                   std::pair<float, float>{1280.0f, 720.0f}});
  std::vector<Message> messages = tick(state);
  // One message for two queued activations, and the queue is empty afterwards: the first is
  // discarded, not kept for the next tick.
  ASSERT_EQ(messages.size(), 1u);
  ASSERT_EQ(messages[0].kind(), Message::Kind::OpenNativeSurface);
  const SurfaceRequest& request = messages[0].get<Message::OpenNativeSurface>().request;
  EXPECT_EQ(request.url, "https://b.test/");
  EXPECT_EQ(request.element_id, 2u);
  EXPECT_EQ(request.window, 1u);
  EXPECT_EQ(request.embed["embed_url"], "https://b.test/e");
  EXPECT_EQ(request.embed["viewport"], nlohmann::json::array({1280.0, 720.0}));
  EXPECT_TRUE(queue.empty());
  // Its element is on no shown board: the request is dropped.
  EXPECT_TRUE(window_messages(update(state, std::move(messages[0]))).empty());
  EXPECT_FALSE(platform::webview_exists());
}

TEST_F(WebViewsTick, ASurfaceWhoseBoardIsNotShownClosesOnTheTick) {
  AppState state;
  // Installed directly instead of through messages, because the fresh state shows no board and
  // `update` would drop the request. The assertion makes sure there was a view for the tick to
  // close.
  ASSERT_TRUE(platform::install_embed_bridge({"b1", "https://a.test/", "https://a.test/e", 1, {0, 0, 1, 1}, std::nullopt},
                                             {0, 0, 300, 200}, 0x42));
  tick(state);
  EXPECT_FALSE(platform::webview_exists());
  // The view object itself is gone, not just hidden.
  EXPECT_FALSE(rec_->alive);
}

TEST_F(WebViewsTick, ProviderSignInYieldsOneLoginFinished) {
  AppState state;
  auto opened = window_messages(update(state, Message::ProviderLoginPressed{0}));
  EXPECT_TRUE(state.login_busy);
  ASSERT_EQ(opened.size(), 1u);
  // Answering the window query is what creates the sign-in view, and with it the recorded spec
  // that the rest of the test drives.
  auto failed = window_messages(update(state, std::move(opened[0])));
  ASSERT_EQ(failed.size(), 1u);
  ASSERT_EQ(failed[0].kind(), Message::Kind::ProviderLoginFailed);
  // Despite its kind, this message without an error accompanies a window that did open, as the
  // checks below show.
  EXPECT_FALSE(failed[0].get<Message::ProviderLoginFailed>().error);
  EXPECT_EQ(rec_->spec.url, "http://api.test/oauth/yandex?redirect=http://assets.test/login?desktop=oauth");
  EXPECT_TRUE(platform::sign_in_window_open());

  // Pages load before the cookie exists, then several after: one outcome.
  rec_->spec.handlers.load_finished();
  // A finished page without the cookie produces no outcome, and the sign-in goes on.
  EXPECT_TRUE(tick(state).empty());
  rec_->cookies = {{"auth_token", "tok-7"}};
  rec_->spec.handlers.load_finished();
  rec_->spec.handlers.load_finished();
  // Both loads after the cookie saw the same token, yet the tick yields one message and the next
  // tick none.
  auto finished = tick(state);
  ASSERT_EQ(finished.size(), 1u);
  ASSERT_EQ(finished[0].kind(), Message::Kind::LoginFinished);
  EXPECT_EQ(finished[0].get<Message::LoginFinished>().result, "tok-7");
  EXPECT_TRUE(tick(state).empty());
  // The window is closed although `LoginFinished` was never passed back to `update`.
  EXPECT_FALSE(platform::webview_exists());
}

TEST_F(WebViewsTick, CancelGivesTheRussianText) {
  AppState state;
  auto opened = window_messages(update(state, Message::ProviderLoginPressed{1}));
  // The reply is ignored, but the call is needed: it opens the window and fills in the handlers
  // used below.
  window_messages(update(state, std::move(opened[0])));
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(rec_->spec.url.rfind("http://api.test/oauth/vk?", 0), 0u);
  rec_->spec.handlers.message("tarvel:oauth-cancel");
  auto finished = tick(state);
  ASSERT_EQ(finished.size(), 1u);
  // Cancelling arrives as the error side of the same `LoginFinished` result that carries a token
  // on success.
  EXPECT_EQ(finished[0].get<Message::LoginFinished>().result, std::unexpected(std::string("Вход отменён")));
}

TEST_F(WebViewsTick, StaleOutcomesAreNeverDelivered) {
  AppState state;
  auto& results = platform::update_state_tls().sign_in_results;
  // Outcomes of a sign-in that is over wait while none is in progress...
  results.emplace_back(std::unexpected(std::string("Вход отменён")));
  results.emplace_back("old-token");
  EXPECT_TRUE(tick(state).empty());
  // The tick leaves both entries in place; waiting outcomes are neither delivered nor discarded
  // while no sign-in runs.
  EXPECT_EQ(results.size(), 2u);
  // ...and a new sign-in drops them.
  update(state, Message::ProviderLoginPressed{0});
  // Pressing the button already clears them, before any window is opened, since the returned task
  // is not run here.
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(tick(state).empty());
  // Delivering one drains the rest.
  results.emplace_back("first");
  results.emplace_back("newest");
  // The last entry wins: "newest" is delivered and "first" is discarded with it.
  auto finished = tick(state);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].get<Message::LoginFinished>().result, "newest");
  EXPECT_TRUE(results.empty());
}

}  // namespace
}  // namespace tarvel::desktop
