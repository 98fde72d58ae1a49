// The board header's controls through `update` on a real board: zoom steps and fits, the
// end of a camera flight, undo with a failing local entry, and the header flags.
#include <gtest/gtest.h>

#include "board_session_fixture.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/camera_flight.hpp"
#include "tarvel/desktop/state/board_chrome.hpp"
#include "tarvel/renderer/host/camera.hpp"
#include "tarvel/renderer/host/events.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

class Header : public testing::BoardSessionTest {
 protected:
  std::size_t viewport_events() {
    std::size_t n = 0;
    for (const auto& e : host().queued_events()) n += e.name == "viewport";
    return n;
  }
};

TEST_F(Header, ZoomStepsFitsAndFlights) {
  ASSERT_TRUE(open("zoom", 1));
  renderer::resize_viewport(host(), 1000, 800, 1.0f, 1000, 800);
  AppState state;
  struct Case {
    const char* name;
    float start;
    Message message;
    float zoom;
  };
  std::vector<Case> cases;
  cases.push_back({"in", 1.0f, Message::ZoomIn{}, 1.25f});
  cases.push_back({"out", 1.0f, Message::ZoomOut{}, 0.75f});
  cases.push_back({"in at the top", 4.0f, Message::ZoomIn{}, 4.0f});
  cases.push_back({"out at the bottom", 0.02f, Message::ZoomOut{}, 0.02f});
  cases.push_back({"reset", 2.5f, Message::ZoomReset{}, 1.0f});
  for (Case& c : cases) {
    host().camera_controller.zoom = c.start;
    renderer::flush_host_events(host());
    state.zoom_menu_open = true;
    update(state, std::move(c.message));
    EXPECT_FLOAT_EQ(host().camera_controller.zoom, c.zoom) << c.name;
    EXPECT_EQ(viewport_events(), 1u) << c.name;  // also when the zoom stayed
  }
  EXPECT_FALSE(state.zoom_menu_open);  // closed by the reset

  // Content of 0.5 × 0.5 in a 1000 × 800 viewport fits at the largest zoom, centred in the part
  // of the board the palette, header and zoom control leave uncovered.
  const renderer::Entity only = *host().world.resolve_entity(testing::kClientBand);
  *host().world.get_mut<core::BoundingBox>(only) = core::BoundingBox{-0.25f, -0.25f, 0.25f, 0.25f};
  const auto content = renderer::board_content_bounds(host());
  ASSERT_TRUE(content);
  EXPECT_FLOAT_EQ(content->max_x - content->min_x, 0.5f);
  state.zoom_menu_open = true;
  update(state, Message::ZoomToFit{});
  EXPECT_FLOAT_EQ(host().camera_controller.zoom, 4.0f);
  const BoardChromeInsets in = kBoardChromeInsets;
  EXPECT_FLOAT_EQ(host().camera_controller.x, (content->min_x + content->max_x) / 2 + (in.right - in.left) / 8);
  EXPECT_FLOAT_EQ(host().camera_controller.y, (content->min_y + content->max_y) / 2 + (in.bottom - in.top) / 8);
  EXPECT_FALSE(state.zoom_menu_open);

  // Wide content: on screen it stays clear of the palette, header and zoom control.
  *host().world.get_mut<core::BoundingBox>(only) = core::BoundingBox{-2000, -100, 2000, 100};
  update(state, Message::ZoomToFit{});
  const auto fitted = renderer::board_content_bounds(host());
  ASSERT_TRUE(fitted);
  const auto& cam = host().camera_controller;
  const auto screen_x = [&](float x) { return (x - cam.x) * cam.zoom + 500; };
  const auto screen_y = [&](float y) { return (y - cam.y) * cam.zoom + 400; };
  EXPECT_GE(screen_x(fitted->min_x), in.left);
  EXPECT_LE(screen_x(fitted->max_x), 1000 - in.right);
  EXPECT_GE(screen_y(fitted->min_y), in.top);
  EXPECT_LE(screen_y(fitted->max_y), 800 - in.bottom);
  EXPECT_NEAR(screen_x(fitted->min_x) - in.left, 1000 - in.right - screen_x(fitted->max_x), 0.01f) << "centred across";
  EXPECT_NEAR(cam.zoom, (1000 - in.left - in.right) / 4000.0f * 0.9f, 1e-6f);

  // A zoom during a flight ends the flight at the new zoom and the current centre.
  host().camera_controller.zoom = 1.0f;
  host().camera_controller.x = 10.0f;
  host().camera_controller.y = 20.0f;
  core::camera_fly_to(host().camera_controller, 5000.0f, 5000.0f, 0.1f);
  ASSERT_TRUE(host().camera_controller.flying());
  update(state, Message::ZoomIn{});
  EXPECT_FALSE(host().camera_controller.flying());
  EXPECT_FLOAT_EQ(host().camera_controller.to_zoom, 1.25f);
  EXPECT_FLOAT_EQ(host().camera_controller.to_x, 10.0f);
  EXPECT_FLOAT_EQ(host().camera_controller.to_y, 20.0f);
  renderer::camera_animation_step(host(), 1.0f);
  EXPECT_FLOAT_EQ(host().camera_controller.zoom, 1.25f);
  EXPECT_FLOAT_EQ(host().camera_controller.x, 10.0f);
}

TEST_F(Header, FittingAnEmptyBoardOnlyClosesTheMenu) {
  ASSERT_TRUE(open("empty"));
  renderer::resize_viewport(host(), 1000, 800, 1.0f, 1000, 800);
  host().camera_controller.zoom = 1.5f;
  AppState state;
  state.zoom_menu_open = true;
  update(state, Message::ZoomToFit{});
  EXPECT_FLOAT_EQ(host().camera_controller.zoom, 1.5f);
  EXPECT_FALSE(state.zoom_menu_open);
  // Without a board too.
  board::active_board_id_tls().clear();
  state.zoom_menu_open = true;
  update(state, Message::ZoomToFit{});
  EXPECT_FALSE(state.zoom_menu_open);
}

TEST_F(Header, ALocalUndoThatFailsKeepsItsEntry) {
  ASSERT_TRUE(open("local"));
  session().canonical.reset();  // a board kept in the host's own history
  host().undo_stack.push_back(json{{"actions", json::array()}});
  AppState state;
  update(state, Message::Undo{});
  ASSERT_EQ(host().undo_stack.size(), 1u);
  EXPECT_TRUE(host().redo_stack.empty());
  update(state, Message::Redo{});  // an empty redo stack: nothing
  EXPECT_EQ(host().undo_stack.size(), 1u);
}

TEST_F(Header, FlagsAndRemoteCursors) {
  ASSERT_TRUE(open("flags"));
  AppState state;
  update(state, Message::ToggleZoomMenu{});
  update(state, Message::ToggleParticipantsPanel{});
  EXPECT_TRUE(state.zoom_menu_open);
  EXPECT_TRUE(state.participants_panel_open);
  ASSERT_TRUE(host().remote_cursors_visible);
  update(state, Message::ToggleRemoteCursors{});
  EXPECT_FALSE(host().remote_cursors_visible);
  EXPECT_TRUE(std::ranges::any_of(logs(), [](const testing::LogRecord& r) {
    return r.message == "external.render remote_cursors_visible=false request_render=1";
  }));
}

}  // namespace
}  // namespace tarvel::desktop
