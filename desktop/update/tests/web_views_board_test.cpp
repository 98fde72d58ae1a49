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

struct PlacementRecord {
  std::optional<bool> visible;
  std::vector<std::pair<platform::WebRect, platform::WebRect>> moves;  // bounds and clip
};

class PlacementRecordingView final : public platform::WebView {
 public:
  explicit PlacementRecordingView(PlacementRecord* record) : record_(record) {}
  std::expected<void, std::string> set_bounds(const platform::WebRect& bounds, const platform::WebRect& clip) override {
    record_->moves.emplace_back(bounds, clip);
    return {};
  }
  std::expected<void, std::string> set_visible(bool v) override {
    record_->visible = v;
    return {};
  }
  std::expected<std::vector<platform::WebCookie>, std::string> cookies(std::string_view) override { return {}; }

 private:
  PlacementRecord* record_;
};

class EmbedSurfaceOnBoard : public testing::BoardSessionTest {
 protected:
  void SetUp() override {
    BoardSessionTest::SetUp();
    utils::net::asset_base().set("http://assets.test");
    platform::reset_native_webview_host();
    platform::set_webview_factory([this](platform::WebViewSpec) -> platform::WebViewResult {
      return std::unique_ptr<platform::WebView>(new PlacementRecordingView(&record_));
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

  PlacementRecord record_;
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
  EXPECT_EQ(record_.visible, false);
  // The board's snapshot as its frame publishes it after a selection event.
  auto shared = std::make_shared<board::BoardSharedState>();
  shared->board_id = board_id;
  shared->selection = std::make_shared<const nlohmann::json>(nlohmann::json{
      {"selection", {{{"id", id}, {"entity_type", "iframe"}}}},
      {"screen_bounds", {{"min", {{"x", 0}, {"y", 0}}}, {"max", {{"x", 10}, {"y", 10}}}}}});
  board::publish_board_shared(shared);
  run_window(state, update(state, Message::Tick{}));
  ASSERT_TRUE(state.selection) << "the tick takes the board's selection";
  EXPECT_EQ(record_.visible, true);

  state.open_tool_group = "draw";
  run_window(state, update(state, Message::Tick{}));
  EXPECT_EQ(record_.visible, false);
  state.open_tool_group.reset();
  run_window(state, update(state, Message::Tick{}));
  EXPECT_EQ(record_.visible, true);

  host().tool_manager.input().pressed_buttons.insert(0);
  run_window(state, update(state, Message::Tick{}));
  EXPECT_EQ(record_.visible, false);
  host().tool_manager.input().pressed_buttons.erase(0);
  run_window(state, update(state, Message::Tick{}));
  EXPECT_EQ(record_.visible, true);
  EXPECT_TRUE(platform::webview_exists());

  // Another tab shown: the surface closes on the next tick.
  board::active_board_id_tls().clear();
  run_window(state, update(state, Message::Tick{}));
  EXPECT_FALSE(platform::webview_exists());
}

// The board's render step, every frame: the surface follows its element at the board
// widget's origin, shows only its part over the board, hides off it and closes once the
// element is gone.
TEST_F(EmbedSurfaceOnBoard, RenderStepPlacesClipsAndClosesTheSurface) {
  open("embeds", 1);
  step();
  const std::uint64_t id = seeded_ids(1)[0];
  const platform::WebRect board{0, 39, 1280, 720};
  const auto place = [&] { platform::place_surface_over_board(board.x, board.y, board.width, board.height); };
  const auto box = board::entity_screen_rect(board_id, id);
  ASSERT_TRUE(box);
  // The surface is the element's right half.
  const auto surface_of = [&](const board::ScreenRect& e) {
    return platform::WebRect{board.x + e.x + e.width / 2, board.y + e.y, e.width / 2, e.height};
  };
  place();
  ASSERT_TRUE(platform::install_embed_bridge({board_id, "https://a.test/", "https://a.test/e", id, {0.5f, 0, 0.5f, 1}, std::nullopt},
                                             surface_of(*box), 0x42));
  place();
  EXPECT_TRUE(record_.moves.empty()) << "already in place";

  // Panned so that the element's right quarter is left over the board's left edge.
  auto& camera = host().camera_controller;
  camera.x += (box->x + box->width * 0.75f) / camera.zoom;
  const auto panned = board::entity_screen_rect(board_id, id);
  ASSERT_TRUE(panned);
  // The frame that finds it moved hides it; the next one that finds it still there places it.
  place();
  EXPECT_TRUE(record_.moves.empty());
  EXPECT_EQ(record_.visible, false);
  place();
  ASSERT_EQ(record_.moves.size(), 1u);
  const auto& [bounds, clip] = record_.moves.back();
  EXPECT_NEAR(bounds.x, surface_of(*panned).x, 0.01f);
  EXPECT_NEAR(bounds.width, box->width / 2, 0.01f);
  EXPECT_FLOAT_EQ(clip.x, 0.0f);
  EXPECT_NEAR(clip.width, box->width / 4, 0.01f);
  EXPECT_FLOAT_EQ(clip.y, bounds.y);
  EXPECT_EQ(record_.visible, true);

  // Wholly off the board: hidden, and shown again when it is back.
  camera.x += 2 * box->width / camera.zoom;
  place();
  EXPECT_EQ(record_.visible, false);
  EXPECT_TRUE(platform::webview_exists());
  camera.x -= 2 * box->width / camera.zoom;
  place();
  place();
  EXPECT_EQ(record_.visible, true);

  // The element deleted: the next frame closes the surface.
  const auto entity = host().world.resolve_entity(id);
  ASSERT_TRUE(entity);
  ASSERT_TRUE(host().world.world_despawn(*entity));
  place();
  EXPECT_FALSE(platform::webview_exists());
  EXPECT_EQ(platform::surface_request(), nullptr);
}

}  // namespace
}  // namespace tarvel::desktop
