// The board screen of the application under Xvfb on the stand-in's demo board, with the
// application's own `update` and tick and real input: the seeded board drawn under the
// header, palette and zoom bar; a shape drawn with the palette's shape tool by a real drag,
// committed and received by a second client; a hex typed into the fill popup's colour editor
// of a selected shape, read back from the service's document.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "../../board/tests/frame_stepper.hpp"
#include "real_input_fixture.hpp"
#include "stand_in.hpp"
#include "tarvel/client/base64.hpp"
#include "tarvel/desktop/board/board.hpp"
#include "tarvel/desktop/board/lifecycle.hpp"
#include "tarvel/desktop/board/loading.hpp"
#include "tarvel/desktop/update/update.hpp"
#include "tarvel/desktop/view/selection_toolbar.hpp"
#include "tarvel/desktop/view/shell.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "view_fixture.hpp"

namespace tarvel::desktop::view {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using Rgba = ui::Pixels::Rgba;

constexpr const char* kDemoBoard = "demo-board";
constexpr const char* kDemoToken = "demo-token";
constexpr ui::Size kFlowWindow{1100, 720};

// The stand-in as the run command starts it, with the demo user and board of the seed file.
struct DemoSeedVariable {
  DemoSeedVariable() { ::setenv("TARVEL_DEMO_SEED", TARVEL_DEMO_SEED_FILE, 1); }
};
struct DemoService : DemoSeedVariable {
  DemoService() { ::unsetenv("TARVEL_DEMO_SEED"); }
  tarvel::test::ServiceStandIn service;
};

// Where the pixels within a few levels of a colour are: their count and centre.
struct ColourSpot {
  int count = 0;
  ui::Point centre{};
};
ColourSpot colour_spot(const ui::Pixels& p, Rgba colour, ui::Rect area = {0, 0, 1e9f, 1e9f}) {
  double sx = 0, sy = 0;
  int n = 0;
  const auto x1 = std::uint32_t(std::min<float>(float(p.width), area.x + area.width));
  const auto y1 = std::uint32_t(std::min<float>(float(p.height), area.y + area.height));
  for (std::uint32_t y = std::uint32_t(area.y); y < y1; ++y)
    for (std::uint32_t x = std::uint32_t(area.x); x < x1; ++x)
      if (testing::near(p.at(x, y), colour, 10)) {
        sx += x;
        sy += y;
        ++n;
      }
  if (n == 0) return {};
  return {n, {float(sx / n), float(sy / n)}};
}

class BoardFlow : public testing::RealInputTest {
 protected:
  static void SetUpTestSuite() {
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(var);
  }
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tarvel-board-flow-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ::setenv("TARVEL_API", demo_.service.base_url().c_str(), 1);
    ::setenv("TARVEL_SESSION_FILE", (dir_ / "session.json").c_str(), 1);
    board::set_session_file_path(dir_ / "session.json");
    // As the program's start-up sets them: the boards' pending-commit files beside the session
    // file, fonts from the service, the saved sign-in.
    utils::net::asset_base().set(demo_.service.base_url());
    board::set_session_credentials(demo_.service.base_url(), kDemoToken);
  }
  void TearDown() override {
    // The sessions go while the window's GPU device they were built on is still there.
    other_.reset();
    board::active_board_id_tls().clear();
    board::board_runtimes_tls().remove(kDemoBoard).reset();
    board::forget_all_boards();
    utils::net::asset_base().set(std::nullopt);
    ::unsetenv("TARVEL_API");
    ::unsetenv("TARVEL_SESSION_FILE");
    board::set_session_file_path(std::nullopt);
    fs::remove_all(dir_);
  }

  // Runs the event loop with the tick the program's subscription sends, until `done` holds.
  bool tick_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      runner->send(Message::Tick{});
      pump(1);
    }
    return true;
  }
  void ticks(int n) {
    for (int i = 0; i < n; ++i) {
      runner->send(Message::Tick{});
      pump(1);
    }
  }

  // The signed-in window with the demo board opened as a dashboard press opens it, once its
  // shapes are on screen.
  void open_demo_board() {
    AppState state;
    state.auth_status = AuthStatus::SignedIn;
    state.auth_token = kDemoToken;
    start_app(kFlowWindow, shell_view, std::move(state), [](AppState& s, Message m) { return update(s, std::move(m)); });
    runner->send(Message::OpenBoard{kDemoBoard, "Демо-доска"});
    ASSERT_TRUE(tick_until([&] {
      if (!board::board_runtimes_tls().find(kDemoBoard)) return false;
      return colour_spot(input->screenshot(std::uint32_t(kFlowWindow.width), std::uint32_t(kFlowWindow.height)),
                         Rgba{0x81, 0xC7, 0x84, 255})
                 .count > 1000;
    })) << "the demo board's shapes never appeared";
    ticks(10);
  }

  // The commits the stand-in took for the demo board.
  std::size_t commits() {
    return demo_.service.command({{"cmd", "ws_stats"}, {"board", kDemoBoard}}).at("commits").size();
  }

  // A second client of the board: a session of its own on the window's device, as another
  // window would build it from the service's document.
  void connect_second_client() {
    const json base = demo_.service.command({{"cmd", "base"}, {"board", kDemoBoard}});
    auto bytes = client::base64_decode(base.at("update_b64").get<std::string>());
    ASSERT_TRUE(bytes.has_value());
    board::LoadedBoard b;
    b.board_id = kDemoBoard;
    b.title = "Демо-доска";
    b.grid_type = "dots";
    b.background_color = "#FFFFFF";
    const std::int64_t seq = base.at("seq");
    b.connection = board::BoardConnection{seq, demo_.service.base_url(), kDemoBoard, kDemoToken, seq};
    b.canonical = board::CanonicalBase{std::vector<std::uint8_t>(bytes->begin(), bytes->end()), {},
                                       base.at("generation"), seq, true, true};
    auto built = board::build_board_session(window->device(), window->queue(), std::move(b));
    ASSERT_TRUE(built.has_value()) << built.error();
    other_ = std::move(*built);
    ASSERT_TRUE(tick_until([&] {
      return demo_.service.command({{"cmd", "ws_stats"}, {"board", kDemoBoard}}).at("sockets") == 2;
    }));
  }
  // Steps the second client with what reached it until `done` holds.
  bool second_client_until(const std::function<bool(const board::BoardSession&)>& done) {
    return tick_until([&] {
      std::vector<client::RealtimeEvent> events;
      while (auto e = other_->inbox->try_recv()) events.push_back(std::move(*e));
      other_stepper_.step(window->device(), *other_, kDemoBoard, std::move(events));
      return done(*other_);
    });
  }

  // The palette's buttons (38 × 38 at the window's left), top to bottom.
  std::vector<ui::Rect> palette_buttons() const {
    std::vector<ui::Rect> out;
    for (const ui::Rect& r : boxes_sized(38, 38))
      if (r.x < 80 && std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
    std::ranges::sort(out, {}, &ui::Rect::y);
    return out;
  }

  // The board area's top-left corner in the window: the toolbar's positions are the board's.
  ui::Point board_origin() const {
    const auto [w, h] = board::board_viewport_size();
    const auto areas = boxes_sized(w, h);
    return areas.empty() ? ui::Point{} : areas.front().position();
  }

  // The fill popup's colour editor of the triangle: the shape picked by a press on it, the
  // editor opened with its "+", a hex typed with real keys, the fill read back from the
  // service's yjs document.
  void fill_the_triangle_by_hex() {
    constexpr std::uint64_t kTriangle = 4294967300u;
    const ColourSpot triangle = colour_spot(shot("board_flow_fill_before"), Rgba{0x81, 0xC7, 0x84, 255});
    ASSERT_GT(triangle.count, 1000);
    input->click(triangle.centre);
    ASSERT_TRUE(tick_until([&] {
      const auto& sel = runner->state().selection;
      return sel && sel->size() == 1 && sel->front().id == kTriangle;
    })) << "the triangle is not selected";
    ticks(5);

    // The toolbar's fill control opens the fill popup.
    const ui::Point origin = board_origin();
    const auto items = toolbar_items(runner->state(), toolbar_board(runner->state()));
    const ui::Point at = toolbar_position(toolbar_width(items), runner->state().selection_bounds,
                                          board::board_viewport_size());
    const auto fill_item = std::ranges::find_if(items, [](const ToolbarItem& i) { return i.popup == "fill"; });
    ASSERT_NE(fill_item, items.end());
    const float fill_left = *popup_anchors(items, std::optional<std::string>("fill")).popup;
    shot("board_flow_fill_selected");
    input->click({origin.x + at.x + fill_left + fill_item->width / 2, origin.y + at.y + 20});
    ASSERT_TRUE(tick_until([&] { return runner->state().open_popup == "fill"; }));
    ticks(3);
    // Under the toolbar, right of the palette: 17 preset swatches, then the "+" toggle, all 22 × 22.
    shot("board_flow_fill_popup");
    std::vector<ui::Rect> swatches;
    for (const ui::Rect& r : boxes_sized(22, 22))
      if (r.y > origin.y + at.y + 40 && r.x > 80) swatches.push_back(r);
    ASSERT_EQ(swatches.size(), 18u);
    input->click(swatches.back().center());
    ASSERT_TRUE(tick_until([&] { return runner->state().custom_color_picker_open; }));
    ticks(3);
    shot("board_flow_fill_editor");

    // The hex field (110 wide, right of the palette) opens with the fill; Ctrl+A and typing replace it.
    std::vector<ui::Rect> field;
    for (float h = 20; h < 40 && field.empty(); h += 0.5f)
      for (const ui::Rect& r : boxes_sized(110, h))
        if (r.x > 80) field.push_back(r);
    ASSERT_EQ(field.size(), 1u);
    EXPECT_EQ(runner->state().custom_color_hex_input, "#81C784");
    input->click({field[0].x + 40, field[0].y + field[0].height / 2});
    ticks(3);
    ui::Modifiers ctrl;
    ctrl.control = true;
    input->key("a", ctrl);
    ticks(2);
    for (const char* key : {"3", "3", "6", "6", "c", "c"}) {
      input->key(key);
      ticks(2);
    }
    ASSERT_TRUE(tick_until([&] { return runner->state().custom_color_hex_input == "3366cc"; }, 5s))
        << "the field took \"" << runner->state().custom_color_hex_input << "\"";
    shot("board_flow_fill_typed");
    // The typed colour fills the shape; Enter keeps it among the user's own colours.
    std::string fill;
    ASSERT_TRUE(tick_until([&] {
      const json doc = demo_.service.command({{"cmd", "document"}, {"board", kDemoBoard}});
      const json f = doc.at("entities").value(std::to_string(kTriangle), json::object())
                         .value("components", json::object()).value("shape", json::object())
                         .value("fields", json::object());
      fill = f.value("fill", "");
      return fill != "#81C784";
    })) << "the fill never left the seed's " << fill;
    EXPECT_EQ(fill, "#3366CC");
    input->key("Return");
    ASSERT_TRUE(tick_until([&] { return !runner->state().custom_color_picker_open; }, 5s)) << "Enter closes the editor";
    EXPECT_EQ(runner->state().custom_colors.front(), "#3366CC");
    // A press on empty board clears the selection and its popup: the whole triangle shows.
    input->click({1000, 600});
    ASSERT_TRUE(tick_until([&] { return !runner->state().selection || runner->state().selection->empty(); }));
    ticks(10);
    const ui::Pixels p = shot("board_flow_fill_applied");
    EXPECT_GT(colour_spot(p, Rgba{0x33, 0x66, 0xCC, 255}).count, triangle.count * 9 / 10)
        << "the triangle is drawn in the new fill";
    EXPECT_LT(colour_spot(p, Rgba{0x81, 0xC7, 0x84, 255}).count, 50);
  }

  DemoService demo_;
  fs::path dir_;
  std::unique_ptr<board::BoardSession> other_;
  board::testing::FrameStepper other_stepper_;
};

// One story on one board load: each step builds on the state the one before left.
TEST_F(BoardFlow, TheDemoBoardIsDrawnAndDrawnOnAndASecondClientGetsTheNewShape) {
  open_demo_board();
  {
    SCOPED_TRACE("the seeded board under the header, the palette and the zoom bar");
    const ui::Pixels p = shot("board_flow_demo_board");
    for (const Rgba fill : {Rgba{0xFF, 0xB7, 0x4D, 255}, Rgba{0x4F, 0xC3, 0xF7, 255}, Rgba{0x81, 0xC7, 0x84, 255},
                            Rgba{0xF0, 0x62, 0x92, 255}})
      EXPECT_GT(colour_spot(p, fill).count, 1000) << int(fill.r) << "," << int(fill.g) << "," << int(fill.b);
    EXPECT_EQ(palette_buttons().size(), 14u);
    ASSERT_EQ(runner->state().tabs.size(), 2u);
    EXPECT_EQ(runner->state().active_tab, 1u);
    const auto shared = board::current_board_shared();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->zoom_percent, 100);
    int dark_in_header = 0, dark_in_zoom = 0;
    for (std::uint32_t y = 0; y < p.height; ++y)
      for (std::uint32_t x = 0; x < p.width; ++x) {
        const Rgba c = p.at(x, y);
        const bool dark = c.r < 110 && c.g < 110 && c.b < 110;
        dark_in_header += dark && y > 40 && y < 110 && x > 60 && x < 400;
        dark_in_zoom += dark && y > 640 && x > 900;
      }
    EXPECT_GT(dark_in_header, 30) << "the title and the header's buttons";
    EXPECT_GT(dark_in_zoom, 30) << "the zoom bar's text";
  }
  {
    SCOPED_TRACE("a shape drawn by a real drag with the palette's shape tool");
    connect_second_client();
    const auto buttons = palette_buttons();
    ASSERT_EQ(buttons.size(), 14u);
    input->click(buttons[3].center());  // "Фигуры"
    ASSERT_TRUE(tick_until([&] { return runner->state().current_tool == "shape"; }));
    const std::size_t before = commits();
    // An empty stretch of the board below the frame, right of the text.
    const ui::Rect area{600, 500, 140, 110};
    const Rgba empty = shot("board_flow_shape_before").at(670, 555);
    input->move({area.x, area.y});
    pump(2);
    input->press(ui::MouseButton::Left);
    pump(2);
    for (int i = 1; i <= 10; ++i) {
      input->move({area.x + area.width * float(i) / 10, area.y + area.height * float(i) / 10});
      ticks(1);
    }
    input->release(ui::MouseButton::Left);
    ASSERT_TRUE(tick_until([&] { return commits() > before; })) << "nothing was committed";
    // The board's element list has a shape the seed did not write (its ids end at 2^32 + 6).
    std::uint64_t drawn = 0;
    ASSERT_TRUE(tick_until([&] {
      if (const auto shared = board::current_board_shared())
        for (const board::ElementSummary& e : shared->elements)
          if (e.kind == "shape" && e.id > 4294967302u) drawn = e.id;
      return drawn != 0;
    })) << "the new shape is not on the board";
    ticks(10);
    const ui::Pixels p = shot("board_flow_shape_drawn");
    // The new rectangle's outline down its left side, where the board was empty.
    int outline = 0;
    for (std::uint32_t y = 510; y < 600; ++y)
      for (std::uint32_t x = 597; x < 605; ++x) outline += !testing::near(p.at(x, y), empty, 40);
    EXPECT_GT(outline, 80) << "the shape's outline is drawn";
    EXPECT_TRUE(second_client_until([&](const board::BoardSession& s) {
      const auto e = s.scene->world.resolve_entity(drawn);
      return e && s.scene->world.alive(*e);
    })) << "entity " << drawn << " never reached the second client";
  }
  {
    SCOPED_TRACE("a hex typed into the fill popup fills the selected triangle");
    const auto buttons = palette_buttons();
    ASSERT_EQ(buttons.size(), 14u);
    input->click(buttons[0].center());  // the selection tool
    ASSERT_TRUE(tick_until([&] { return runner->state().current_tool != "shape"; }));
    fill_the_triangle_by_hex();
  }
}

}  // namespace
}  // namespace tarvel::desktop::view
