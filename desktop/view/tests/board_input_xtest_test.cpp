// A real board under Xvfb driven by XTest through the board surface's own links: presses
// counted into clicks by the server's times of them, a Backspace after a surrogate pair in a text under
// native editing, and a wheel turn that ends following once.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tarvel/utils/json.hpp"

#include "../../board/tests/session_folder.hpp"
#include "real_input_fixture.hpp"
#include "stand_in.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/desktop/board/actor.hpp"
#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/canonical.hpp"
#include "tarvel/desktop/board/controls.hpp"
#include "tarvel/desktop/board/follow.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/loading.hpp"
#include "tarvel/desktop/widgets/board_surface.hpp"
#include "tarvel/renderer/host/selection.hpp"

namespace tarvel::desktop::view {
namespace {

using nlohmann::json;

constexpr const char* kBoard = "xtest-board";
constexpr std::uint64_t kText = (std::uint64_t{1} << 32) + 7;

class BoardRealInput : public testing::RealInputTest {
 protected:
  void SetUp() override {
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(var);
    board::set_now_ms([this] { return now; });
    board::reset_click_tracker();
    board::set_board_modifiers({});
    board::follow_state_tls() = {};
    board::outgoing_presence_tls().clear();
    service.command({{"cmd", "board"}, {"id", kBoard}, {"record", {{"id", kBoard}, {"title", "XTest"}}}});
    service.command(
        {{"cmd", "seed_entities"},
         {"board", kBoard},
         {"entities",
          {{{"entity", kText},
            {"components",
             {{{"type", "text.content"}, {"x", 0}, {"y", 0}, {"width", 200},
               {"blocks", {{{"type", "paragraph"}, {"text", "a\U0001F600b"}}}}}}}}}}});
    board::set_session_credentials(service.base_url(), "test-token");
    board::board_fetch_task(kBoard);
    board::active_board_id_tls() = kBoard;

    links = widgets::board_session_links();
    // The real controls make the record; the click count is read from what they queued.
    links.pointer = [this](std::uint8_t phase, float x, float y, std::uint16_t button, std::uint16_t buttons,
                           std::optional<std::uint32_t> made_ms) {
      board::board_controls_pointer(phase, x, y, button, buttons, made_ms);
      if (phase != board::kPointerDown) return;
      if (board::BoardSession* s = session(); s && !s->pending_inputs.empty())
        if (const auto* p = std::get_if<renderer::PointerInput>(&s->pending_inputs.back())) clicks.push_back(p->click_count);
    };
    start_window({480, 320}, [this](const AppState&) { return widgets::board_surface(links); });
    for (int i = 0; i < 500 && !session(); ++i) frame();
    ASSERT_NE(session(), nullptr) << "the board is built on a frame that draws it";
  }
  void TearDown() override {
    board::forget_all_boards();
    board::follow_state_tls() = {};
    board::outgoing_presence_tls().clear();
    board::set_now_ms({});
  }

  board::BoardSession* session() { return board::board_runtimes_tls().find(kBoard); }
  // Events handled, then one drawn frame whatever the view thinks: the board frame runs in it.
  void frame() {
    pump(1);
    EXPECT_TRUE(window->present(runner->ui()).has_value());
  }
  json stats() { return service.command({{"cmd", "ws_stats"}, {"board", kBoard}}); }

  double now = 3'000'000.0;
  board::testing::SessionFolder session_folder{"tarvel-board-input"};
  tarvel::test::ServiceStandIn service;
  widgets::BoardSurfaceLinks links;
  std::vector<int> clicks;
};

TEST_F(BoardRealInput, ClicksBackspaceAndWheelOnARealBoard) {
  board::BoardSession& s = *session();
  renderer::CanvasHost& host = *s.scene;

  // A Backspace after the emoji removes both of its UTF-16 units through the document.
  const auto text = host.world.resolve_entity(kText);
  ASSERT_TRUE(text.has_value());
  renderer::stop_text_editing(host);
  core::element_begin_text_edit(host.behaviors(), host.world, *text, std::nullopt);
  host.tool_state().add_editing_entity(*text);
  const auto* behavior = core::find_element_behavior(host.behaviors(), host.world, *text);
  ASSERT_TRUE(behavior && behavior->set_text_selection(host.world, *text, {0, 3}, {0, 3}));
  for (int i = 0; i < 5; ++i) frame();
  ASSERT_TRUE(board::board_text_editing()) << "the surface routes keys to the edited text";
  input->move({240, 160});
  frame();
  input->key("BackSpace");
  for (int i = 0; i < 200 && stats().at("commits").size() < 1; ++i) frame();
  EXPECT_EQ(stats().at("commits").size(), 1u) << "one text commit reaches the service";
  auto target = board::canonical_text_edit_target(s);
  ASSERT_TRUE(target.has_value());
  ASSERT_EQ(target->edit.blocks.size(), 1u);
  std::string plain;
  for (const auto& span : target->edit.blocks[0].spans) plain += span.text;
  EXPECT_EQ(plain, "ab");
  EXPECT_EQ(target->edit.caret.offset, 1u);
  renderer::stop_text_editing(host);
  for (int i = 0; i < 5; ++i) frame();

  // A wheel turn while following moves the camera, which ends following once. The board opens
  // fitted to its one text at the highest zoom, so the turn zooms out.
  board::follow_state_tls().followed_user = "leader";
  input->wheel(-1);
  frame();
  input->wheel(-1);
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_FALSE(board::follow_state_tls().followed_user.has_value());
  json sent;
  auto stops = [&] {
    int n = 0;
    sent = service.command({{"cmd", "previews"}, {"board", kBoard}});
    for (const auto& p : sent.at("previews")) {
      const json payload = json::parse(p.get<std::string>());
      n += payload.contains("follow") && payload["follow"].value("target", json(0)).is_null();
    }
    return n;
  };
  for (int i = 0; i < 200 && stops() < 1; ++i) frame();
  for (int i = 0; i < 10; ++i) frame();
  EXPECT_EQ(stops(), 1) << "the other participants are told once: " << sent.dump();

  // Left presses within 6 px and 450 ms count up to three; 451 ms later or 7 px away is 1. The
  // times are the server's, of when each press was made: the board takes each a slow 900 ms
  // after the last on its own clock, and the last two, 600 ms apart, in one frame.
  const std::pair<unsigned, ui::Point> presses[] = {
      {0, {100, 100}}, {100, {103, 98}}, {100, {106, 104}}, {100, {106, 104}},
      {451, {106, 104}}, {10, {113, 104}}, {10, {113, 104}},
  };
  for (const auto& [after_ms, at] : presses) {
    now += 900;
    input->click(at, ui::MouseButton::Left, after_ms);
    input->sync();
    frame();
  }
  input->click({113, 104}, ui::MouseButton::Left, 600);
  input->click({113, 104}, ui::MouseButton::Left, 600);
  input->sync();
  frame();
  EXPECT_EQ(clicks, (std::vector<int>{1, 2, 3, 3, 1, 1, 2, 1, 1}));
}

}  // namespace
}  // namespace tarvel::desktop::view
