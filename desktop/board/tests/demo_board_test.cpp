// The run command's demo board: seeded by the stand-in from its seed file, loaded by the
// loading task, built on the first frame that draws it under Xvfb, and looked at.
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>
#include <stdlib.h>

#include <fstream>
#include <map>

#include "board_fixture.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/desktop/board/render_pump.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/ui/user_interface.hpp"
#include "tarvel/ui/widgets/picture.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "xvfb_fixture.hpp"
#include "board_canvas_program.hpp"

namespace tarvel::desktop::board {
namespace {

using nlohmann::json;

// The stand-in as the run command starts it: the seed variable is set only while it starts.
struct SeedVariable {
  SeedVariable() { ::setenv("TARVEL_DEMO_SEED", TARVEL_DEMO_SEED_FILE, 1); }
};
struct DemoStandIn : SeedVariable {
  DemoStandIn() { ::unsetenv("TARVEL_DEMO_SEED"); }
  tarvel::test::ServiceStandIn service;
};

json read_seed() {
  std::ifstream in(TARVEL_DEMO_SEED_FILE);
  return json::parse(in, nullptr, false);
}

// Every element JSON the world writes for the entity, by component key.
std::map<std::string, json> element_components(const renderer::CanvasHost& host, core::Entity e) {
  std::map<std::string, json> out;
  host.component_registry->for_each_factory([&](const core::ComponentFactory& factory) {
    if (auto value = factory.to_element_json(host.world, e); value && value->is_object() && value->contains("type"))
      out.emplace(value->at("type").get<std::string>(), std::move(*value));
  });
  return out;
}

class DemoBoardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(var);
  }
  void SetUp() override {
    ASSERT_NE(ui::testing::xvfb().display(), nullptr) << "Xvfb did not start";
    auto w = ui::Window::create({"demo board", {kWidth, kHeight}, 1.0f, false, false});
    ASSERT_TRUE(w.has_value()) << w.error();
    window = std::move(*w);
    ui.rebuild(ui::shader(std::make_shared<testing::BoardCanvas>()), {kWidth, kHeight}, window->context());
    set_now_ms([this] { return now; });
    board_last_activity_ms_tls() = 0.0;
    // As the program sets it: the fonts come from the service's /assets/fonts/.
    utils::net::asset_base().set(stand_in.service.base_url());
  }
  void TearDown() override {
    utils::net::asset_base().set(std::nullopt);
    set_now_ms({});
    active_board_id_tls().clear();
    if (!board_id.empty()) board_runtimes_tls().remove(board_id).reset();
    forget_all_boards();
  }

  std::vector<std::uint8_t> present(const std::string& png = {}) {
    EXPECT_TRUE(window->present(ui, ui::Color::white()).has_value());
    auto pixels = window->queue().read_texture(window->last_frame());
    EXPECT_TRUE(pixels.has_value());
    if (pixels && !png.empty()) {
      const std::string path = std::string(TARVEL_BOARD_TEST_OUTPUT_DIR) + "/" + png + ".png";
      const int width = int(window->last_frame().width());
      stbi_write_png(path.c_str(), width, int(window->last_frame().height()), 4, pixels->data(), width * 4);
      std::cout << path << "\n";
    }
    return pixels.value_or(std::vector<std::uint8_t>{});
  }

  static constexpr float kWidth = 960, kHeight = 560;
  DemoStandIn stand_in;
  std::unique_ptr<ui::Window> window;
  ui::UserInterface ui;
  double now = 5'000'000.0;
  std::string board_id;
};

TEST_F(DemoBoardTest, TheSeededDemoBoardDrawsItsFrameShapesAndTextOverTheGrid) {
  const json seed = read_seed();
  ASSERT_TRUE(seed.is_object());
  board_id = seed.at("board").at("id");
  set_session_credentials(stand_in.service.base_url(), seed.at("user").at("token").get<std::string>());
  auto loaded = load_board_task(board_id);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->title, seed.at("board").at("title").get<std::string>());
  ASSERT_TRUE(loaded->canonical.has_value());
  // Every seeded element in the picture.
  loaded->saved_view = finite_saved_view(455, 270, 1.0f);

  active_board_id_tls() = board_id;
  put_loaded_board(std::move(*loaded));
  present();
  BoardSession* s = board_runtimes_tls().find(board_id);
  ASSERT_NE(s, nullptr) << "the board was not built";
  // Frames until the fonts have come from the stand-in and the text is drawn, and the board
  // asks for no more.
  auto dark_pixels = [&](const std::vector<std::uint8_t>& p, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) n += p[(std::size_t(y) * std::size_t(kWidth) + std::size_t(x)) * 4] < 150;
    return n;
  };
  // The text box's top left (60, 440) is at (85, 450) on screen, its width 420.
  ASSERT_TRUE(testing::eventually([&] {
    now += 1.0;
    const auto p = present();
    return !p.empty() && dark_pixels(p, 85, 450, 505, 490) > 0 && !renderer::frame_pending(*s->scene) &&
           !s->scene->redraw_requested;
  })) << "the text box was never drawn";
  now += 1.0;
  const auto pixels = present("demo_board");
  ASSERT_FALSE(pixels.empty());

  const auto& world = s->scene->world;
  auto entity = [&](std::uint64_t id) {
    const auto e = world.resolve_entity(id);
    EXPECT_TRUE(e && world.alive(*e)) << "entity " << id << " is not in the world";
    return e.value_or(core::Entity{});
  };
  const auto& ids = seed.at("entities");
  const core::Entity frame = entity(ids[0].at("entity"));
  const auto frame_json = element_components(*s->scene, frame);
  ASSERT_TRUE(frame_json.contains("frame"));
  EXPECT_EQ(frame_json.at("frame").at("title"), "Идеи");

  struct Shape {
    std::size_t seed_index;
    std::string kind;
    bool member;
  };
  const Shape shapes[] = {{1, "rect", true}, {2, "ellipse", true}, {3, "triangle", false}, {4, "star", false}};
  for (const Shape& shape : shapes) {
    const core::Entity e = entity(ids[shape.seed_index].at("entity"));
    const auto components = element_components(*s->scene, e);
    ASSERT_TRUE(components.contains("shape")) << shape.kind;
    EXPECT_EQ(components.at("shape").at("shape"), shape.kind);
    const auto* parent = world.get<core::Parent>(e);
    EXPECT_EQ(parent != nullptr && parent->entity == frame, shape.member) << shape.kind;
  }

  const core::Entity text = entity(ids[5].at("entity"));
  const auto text_json = element_components(*s->scene, text);
  ASSERT_TRUE(text_json.contains("text.content"));
  EXPECT_NE(text_json.at("text.content").dump().find("Добро пожаловать в Tarvel"), std::string::npos)
      << text_json.at("text.content").dump();

  // Screen = viewport / 2 + (world − camera centre) = world + (25, 10). The grid is behind
  // everything: the frame's members and the other shapes show their own fill exactly, even on
  // a grid line (world x 100 and 800), and the grid shows between them.
  auto at = [&](int x, int y) {
    const std::size_t i = (std::size_t(y) * std::size_t(kWidth) + std::size_t(x)) * 4;
    return std::array<int, 3>{pixels[i], pixels[i + 1], pixels[i + 2]};
  };
  struct Fill {
    const char* what;
    int x, y;
    std::array<int, 3> rgb;
  };
  const Fill fills[] = {
      {"member rect #FFB74D", 165, 150, {0xFF, 0xB7, 0x4D}},    {"member rect on a grid line", 125, 150, {0xFF, 0xB7, 0x4D}},
      {"member ellipse #4FC3F7", 445, 210, {0x4F, 0xC3, 0xF7}}, {"triangle #81C784", 825, 190, {0x81, 0xC7, 0x84}},
      {"star #F06292", 835, 370, {0xF0, 0x62, 0x92}},
  };
  for (const Fill& f : fills) {
    const auto got = at(f.x, f.y);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], f.rgb[c], 3) << f.what << " channel " << c;
  }
  const auto background = at(700, 480);
  const auto grid_line = at(725, 480);  // world x 700
  EXPECT_LT(grid_line[0], background[0]) << "the grid's line";
  // The frame's outline, on its left edge at world x 40, and its title above it.
  EXPECT_LT(at(65, 220)[0], background[0] - 40) << "the frame's outline";
  EXPECT_GT(dark_pixels(pixels, 65, 28, 120, 48), 0) << "the frame's title";
  EXPECT_GT(dark_pixels(pixels, 85, 450, 505, 490), 20) << "the text box";
}

}  // namespace
}  // namespace tarvel::desktop::board
