// The board canvas on a real window under Xvfb: the waiting board is built on
// the first frame that draws it and its image blitted onto the window; a frame
// that draws nothing shows the previous image.
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include "board_fixture.hpp"
#include "tarvel/desktop/board/render_pump.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/ui/user_interface.hpp"
#include "tarvel/ui/widgets/picture.hpp"
#include "xvfb_fixture.hpp"
#include "board_canvas_program.hpp"

namespace tarvel::desktop::board {
namespace {

using nlohmann::json;
using testing::LogCapture;

struct Rgb {
  int r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
std::ostream& operator<<(std::ostream& out, const Rgb& c) { return out << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }

class RenderPumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(ui::testing::xvfb().display(), nullptr) << "Xvfb did not start";
    auto w = ui::Window::create({"board canvas", {320, 200}, 1.0f, false, false});
    ASSERT_TRUE(w.has_value()) << w.error();
    window = std::move(*w);
    ui.rebuild(ui::shader(std::make_shared<testing::BoardCanvas>()), {320, 200}, window->context());
    set_now_ms([this] { return now; });
    board_last_activity_ms_tls() = 0.0;
  }
  void TearDown() override {
    set_now_ms({});
    active_board_id_tls().clear();
    board_runtimes_tls().remove("xwin").reset();
  }

  // Presents one frame and reads it back.
  std::vector<std::uint8_t> present(const std::string& png = {}) {
    EXPECT_TRUE(window->present(ui, ui::Color::white()).has_value());
    auto pixels = window->queue().read_texture(window->last_frame());
    EXPECT_TRUE(pixels.has_value());
    frame_width = window->last_frame().width();
    if (pixels && !png.empty()) {
      const std::string path = std::string(TARVEL_BOARD_TEST_OUTPUT_DIR) + "/" + png + ".png";
      stbi_write_png(path.c_str(), int(frame_width), int(window->last_frame().height()), 4, pixels->data(),
                     int(frame_width) * 4);
      std::cout << path << "\n";
    }
    return pixels.value_or(std::vector<std::uint8_t>{});
  }
  Rgb at(const std::vector<std::uint8_t>& p, std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (std::size_t{y} * frame_width + x) * 4;
    if (i + 2 >= p.size()) return {-1, -1, -1};
    return {p[i], p[i + 1], p[i + 2]};
  }

  std::unique_ptr<ui::Window> window;
  ui::UserInterface ui;
  double now = 5'000'000.0;
  std::uint32_t frame_width = 0;
};

LoadedBoard red_board() {
  LoadedBoard board;
  board.board_id = "xwin";
  board.grid_type = "none";
  board.background_color = "#FFFFFF";
  board.snapshot_state = {
      {"entities",
       {{{"id", 4294967298ull},
         {"components",
          {{{"type", "transform"}, {"position", {0, 0}}},
           {{"type", "shape"}, {"shape", "rect"}, {"size", {10, 5}}, {"fill", "#FF0000"}}}}}}}};
  return board;
}

TEST_F(RenderPumpTest, BeforeAnyBoardIsActiveNothingIsDrawn) {
  const auto p = present("board_canvas_no_board");
  EXPECT_EQ(at(p, 160, 100), (Rgb{255, 255, 255}));
  EXPECT_EQ(board_runtimes_tls().size(), 0u);
}

TEST_F(RenderPumpTest, TheWaitingBoardIsBuiltOnItsFirstFrameAndBlitted) {
  LogCapture log;
  active_board_id_tls() = "xwin";
  put_loaded_board(red_board());
  const auto first = present("board_canvas_first_frame");
  EXPECT_TRUE(log.has("building board xwin (320x200)…"));
  EXPECT_TRUE(log.has("board xwin ready"));
  EXPECT_EQ(at(first, 160, 100), (Rgb{255, 0, 0}));
  EXPECT_NE(at(first, 4, 4), (Rgb{255, 0, 0}));  // off the 40 × 20 pixels of the rectangle

  // Frames until the board asks for no more (the font configuration's answer comes from
  // another thread), then one drawn frame n.
  BoardSession* s = board_runtimes_tls().find("xwin");
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(testing::eventually([&] {
    now += 1.0;
    present();
    return !renderer::frame_pending(*s->scene) && !s->scene->redraw_requested;
  }));
  now += 1.0;
  const auto drawn = present("board_canvas_frame_n");
  const gpu::BindGroup binding = *blit_binding_tls();

  // Frame n + 1 has no activity after 350 ms: the step draws nothing and the canvas shows
  // frame n's image again.
  now += 400.0;
  const auto still = present("board_canvas_frame_n_plus_1");
  EXPECT_EQ(*blit_binding_tls(), binding);
  EXPECT_EQ(at(still, 160, 100), (Rgb{255, 0, 0}));
  EXPECT_EQ(still, drawn);
}

}  // namespace
}  // namespace tarvel::desktop::board
