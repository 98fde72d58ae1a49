// Board input and controls on a board built from a snapshot file: pointer records with
// their click counts, keys, the follow stop on a camera move, the tool switch, and what
// happens without a board.
#include <gtest/gtest.h>

#include <cmath>

#include "board_fixture.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/controls.hpp"
#include "tarvel/desktop/board/follow.hpp"
#include "tarvel/desktop/board/input_bridge.hpp"
#include "tarvel/desktop/board/render_pump.hpp"
#include "tarvel/desktop/board/snapshot.hpp"

namespace tarvel::desktop::board {
namespace {

using nlohmann::json;

LoadedBoard one_shape_board(const std::string& id) {
  LoadedBoard board;
  board.board_id = id;
  board.title = "Ввод";
  board.grid_type = "none";
  board.background_color = "#FFFFFF";
  board.snapshot_state = {{"entities",
                           {{{"id", (std::uint64_t{1} << 32) + 2},
                             {"components",
                              {{{"type", "transform"}, {"position", {0, 0}}},
                               {{"type", "shape"}, {"shape", "rect"}, {"size", {10, 5}}, {"fill", "#00FF00"}}}}}}}};
  return board;
}

class ControlsTest : public testing::BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    const BlitPipeline* blit = ensure_blit_pipeline(device, gpu::TextureFormat::Rgba8UnormSrgb);
    ASSERT_NE(blit, nullptr);
    set_now_ms([this] { return now; });
    reset_click_tracker();
    set_board_modifiers({});
    follow_state_tls() = {};
    outgoing_presence_tls().clear();
    put_loaded_board(one_shape_board(kId));
    frame = FrameInputs{kId, 320, 200, device, queue, 1.0f, {blit->layout, blit->sampler}};
    board_actor_run(frame);
    session = board_runtimes_tls().find(kId);
    ASSERT_NE(session, nullptr);
    active_board_id_tls() = kId;
  }
  void TearDown() override {
    active_board_id_tls().clear();
    board_runtimes_tls().remove(kId).reset();
    remove_open_board(kId);
    set_now_ms({});
    follow_state_tls() = {};
    outgoing_presence_tls().clear();
    set_board_modifiers({});
  }
  std::vector<renderer::PointerInput> pointers() {
    std::vector<renderer::PointerInput> out;
    for (const auto& input : std::exchange(session->pending_inputs, {}))
      if (const auto* p = std::get_if<renderer::PointerInput>(&input)) out.push_back(*p);
    return out;
  }

  static constexpr const char* kId = "controls";
  double now = 2'000'000.0;
  FrameInputs frame;
  BoardSession* session = nullptr;
};

TEST_F(ControlsTest, LeftPressesCloseInSpaceAndTimeCountUpToThree) {
  struct Press {
    double after_ms;
    float x, y;
    std::uint16_t button;
    std::uint8_t count;
  };
  const Press presses[] = {
      {0, 100, 100, 0, 1},   {100, 103, 98, 0, 2},  {100, 106, 104, 0, 3}, {100, 106, 104, 0, 3},
      {451, 106, 104, 0, 1}, {10, 113, 104, 0, 1},  {10, 113, 104, 2, 1},  {10, 113, 104, 0, 2},
      {450, 107, 110, 0, 3},
  };
  for (const Press& p : presses) {
    now += p.after_ms;
    board_controls_pointer(kPointerDown, p.x, p.y, p.button, p.button == 0 ? 1 : 2);
    const auto got = pointers();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].click_count, p.count) << p.x << "," << p.y << " after " << p.after_ms;
    EXPECT_EQ(got[0].button, p.button);
    board_controls_pointer(kPointerUp, p.x, p.y, p.button, 0);
    EXPECT_EQ(pointers().front().click_count, 1);
  }
  EXPECT_EQ(last_board_input_ms(), now);
}

TEST_F(ControlsTest, RecordsCarryTheModifiersAndTheFixedPointerFields) {
  set_board_modifiers({.ctrl = true, .shift = false, .alt = true, .logo = false});
  board_controls_pointer(kPointerMove, 12.5f, 7.0f, kNoButton, 4);
  const auto got = pointers();
  ASSERT_EQ(got.size(), 1u);
  const renderer::PointerInput& p = got[0];
  EXPECT_EQ(p.phase, renderer::kPhaseMove);
  EXPECT_EQ(p.button, 0xFFFF);
  EXPECT_EQ(p.buttons, 4);
  EXPECT_EQ(p.click_count, 1);
  EXPECT_EQ(p.pressure, 0.5f);
  EXPECT_EQ(p.pointer_id, 1u);
  EXPECT_EQ((std::array{p.ctrl, p.shift, p.alt, p.meta}), (std::array{true, false, true, false}));
  EXPECT_EQ(p.x, 12.5f);

  handle_board_key(true, {"KeyA", "a", "a"});
  handle_board_key(false, {"KeyA", "a", std::nullopt});
  const auto inputs = std::exchange(session->pending_inputs, {});
  ASSERT_EQ(inputs.size(), 2u);
  const auto& down = std::get<renderer::KeyInput>(inputs[0]);
  EXPECT_EQ(down.code, "KeyA");
  EXPECT_EQ(down.key, "a");
  EXPECT_FALSE(down.released);
  EXPECT_TRUE(down.ctrl);
  EXPECT_TRUE(std::get<renderer::KeyInput>(inputs[1]).released);
}

TEST_F(ControlsTest, MovingTheCameraWhileFollowingStopsFollowingOnce) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    renderer::HostInput input;
    bool camera_is_nan;
    bool stops;
  };
  const std::vector<Case> cases{
      {"a pointer move", renderer::PointerInput{.x = 10, .y = 10, .button = kNoButton}, false, false},
      {"a wheel zoom", renderer::WheelInput{.x = 160, .y = 100, .delta_y = -40, .ctrl = true}, false, true},
      {"a wheel pan", renderer::WheelInput{.x = 160, .y = 100, .delta_x = 30, .delta_y = 20}, false, true},
      {"a NaN camera", renderer::PointerInput{.x = 10, .y = 10, .button = kNoButton}, true, true},
  };
  for (const auto& c : cases) {
    follow_state_tls().followed_user = "leader";
    outgoing_presence_tls().clear();
    session->scene->camera_controller.zoom = c.camera_is_nan ? nan : 1.0f;
    board_input_bridge(c.input);
    EXPECT_EQ(!follow_state_tls().followed_user.has_value(), c.stops) << c.what;
    if (c.stops) {
      ASSERT_EQ(outgoing_presence_tls().size(), 1u) << c.what;
      EXPECT_EQ(outgoing_presence_tls()[0], (json{{"follow", {{"target", nullptr}}}})) << c.what;
    } else {
      EXPECT_TRUE(outgoing_presence_tls().empty()) << c.what;
    }
    EXPECT_EQ(session->pending_inputs.size(), 1u) << c.what;
    session->pending_inputs.clear();
    session->scene->camera_controller.zoom = 1.0f;
  }
}

TEST_F(ControlsTest, TheToolSwitchReachesTheHostAndTheSnapshotSeesTheBoard) {
  set_board_tool("shape", json::object());
  EXPECT_EQ(session->scene->tool_manager.active(), "shape");
  set_board_tool("select", json::object());
  EXPECT_EQ(session->scene->tool_manager.active(), "select");
  EXPECT_EQ(board_selected_text(), std::nullopt);

  board_actor_run(frame);
  const auto shared = current_board_shared();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->board_id, kId);
  EXPECT_TRUE(shared->geometry_set);
  EXPECT_EQ(shared->viewport_size, (std::array<float, 2>{320.0f, 200.0f}));
  EXPECT_EQ(shared->scale, 1.0f);
  // The first frame fits the camera to the board's one shape; the snapshot shows that zoom.
  EXPECT_EQ(shared->zoom_percent, zoom_percent_of(session->scene->camera_controller.zoom));
  ASSERT_EQ(shared->elements.size(), 1u);
  EXPECT_EQ(shared->elements[0].kind, "shape");
  EXPECT_EQ(shared->elements[0].id, (std::uint64_t{1} << 32) + 2);
  EXPECT_FALSE(shared->local_user_owns_board);
  EXPECT_EQ(shared->board_titles.at(kId), "Ввод");
}

TEST_F(ControlsTest, WithoutAnActiveBoardInputIsDroppedAfterTheStamp) {
  active_board_id_tls().clear();
  now += 5;
  board_controls_pointer(kPointerDown, 1, 1, 0, 1);
  handle_board_key(true, {"Escape", "Escape", std::nullopt});
  set_board_tool("shape", json::object());
  EXPECT_EQ(last_board_input_ms(), now);
  EXPECT_TRUE(session->pending_inputs.empty());
  EXPECT_EQ(session->scene->tool_manager.active(), "select");
  EXPECT_EQ(board_selected_text(), std::nullopt);
}

}  // namespace
}  // namespace tarvel::desktop::board
