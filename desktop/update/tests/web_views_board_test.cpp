// The embed surface on a real board: opened over its element, hidden under a tool group,
// while its element is not selected or the primary button is held, and closed when the
// board is no longer shown.
#include <gtest/gtest.h>

#include "board_session_fixture.hpp"
#include "tarvel/core/tools/input.hpp"
#include "tarvel/desktop/board/board_api.hpp"
#include "tarvel/desktop/platform/native_webview.hpp"
#include "tarvel/desktop/state/message_service_payloads.hpp"
#include "tarvel/utils/net/asset_url.hpp"

namespace tarvel::desktop {
namespace {

class VisibilityRecordingView final : public platform::WebView {
 public:
  explicit VisibilityRecordingView(std::optional<bool>* visible) : visible_(visible) {}
  std::expected<void, std::string> set_bounds(const platform::WebRect&) override { return {}; }
  std::expected<void, std::string> set_visible(bool v) override {
    *visible_ = v;
    return {};
  }
  std::expected<std::vector<platform::WebCookie>, std::string> cookies(std::string_view) override { return {}; }

 private:
  std::optional<bool>* visible_;
};

class EmbedSurfaceOnBoard : public testing::BoardSessionTest {
 protected:
  void SetUp() override {
    BoardSessionTest::SetUp();
    utils::net::asset_base().set("http://assets.test");
    platform::reset_native_webview_host();
    platform::set_webview_factory([this](platform::WebViewSpec) -> platform::WebViewResult {
      return std::unique_ptr<platform::WebView>(new VisibilityRecordingView(&visible_));
    });
  }
  void TearDown() override {
    board::publish_board_shared(nullptr);
    platform::close_surface();
    platform::set_webview_factory({});
    platform::reset_native_webview_host();
    utils::net::asset_base().set(std::nullopt);
    BoardSessionTest::TearDown();
  }

  // Runs a task's window actions as the toolkit would, then the messages they yield.
  void run_window(AppState& state, AppTask task) {
    for (auto& action : task.actions()) {
      std::optional<Message> next;
      if (auto* latest = std::get_if<AppTask::LatestWindow>(&action)) next = latest->to_message(1u);
      if (auto* handle = std::get_if<AppTask::GetNativeHandle>(&action))
        next = handle->to_message(ui::NativeHandle{ui::NativeHandle::Kind::X11, 0x42, 0});
      if (auto* done = std::get_if<AppTask::Done>(&action)) next = done->message;
      if (next) run_window(state, update(state, std::move(*next)));
    }
  }

  std::optional<bool> visible_;
};

TEST_F(EmbedSurfaceOnBoard, FollowsSelectionToolGroupsAndTheHeldButton) {
  open("embeds", 1);
  step();
  const std::uint64_t id = seeded_ids(1)[0];
  AppState state;
  board::host_embed_activations_tls().push_back(
      {board_id, "https://a.test/", "https://a.test/e", id, {0, 0, 1, 1}, std::nullopt});
  run_window(state, update(state, Message::Tick{}));
  ASSERT_TRUE(platform::webview_exists());
  ASSERT_NE(platform::surface_request(), nullptr);

  // Not selected: hidden; selected: shown.
  run_window(state, update(state, Message::Tick{}));
  EXPECT_EQ(visible_, false);
  // The board's snapshot as its frame publishes it after a selection event.
  auto shared = std::make_shared<board::BoardSharedState>();
  shared->board_id = board_id;
  shared->selection = nlohmann::json{{"selection", {{{"id", id}, {"entity_type", "iframe"}}}},
                                     {"screen_bounds", {{"min", {{"x", 0}, {"y", 0}}}, {"max", {{"x", 10}, {"y", 10}}}}}};
  board::publish_board_shared(shared);
  run_window(state, update(state, Message::Tick{}));
  ASSERT_TRUE(state.selection) << "the tick takes the board's selection";
  EXPECT_EQ(visible_, true);

  state.open_tool_group = "draw";
  run_window(state, update(state, Message::Tick{}));
  EXPECT_EQ(visible_, false);
  state.open_tool_group.reset();
  run_window(state, update(state, Message::Tick{}));
  EXPECT_EQ(visible_, true);

  host().tool_manager.input().pressed_buttons.insert(0);
  run_window(state, update(state, Message::Tick{}));
  EXPECT_EQ(visible_, false);
  host().tool_manager.input().pressed_buttons.erase(0);
  run_window(state, update(state, Message::Tick{}));
  EXPECT_EQ(visible_, true);
  EXPECT_TRUE(platform::webview_exists());

  // Another tab shown: the surface closes on the next tick.
  board::active_board_id_tls().clear();
  run_window(state, update(state, Message::Tick{}));
  EXPECT_FALSE(platform::webview_exists());
}

}  // namespace
}  // namespace tarvel::desktop
