// Icons of the generated set drawn through the canvas host on llvmpipe, their atlas loaded from
// a loopback server: shape, colours, fill rules and orientation read back from the pixels.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "board_pixels.hpp"
#include "http_test_server.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/plugins/svg/components.hpp"
#include "tarvel/plugins/svg/plugin.hpp"
#include "tarvel/plugins/svg/register.hpp"
#include "tarvel/plugins/svg/tool.hpp"
#include "tarvel/utils/net/asset_url.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace tarvel::plugin_svg {
namespace {

namespace tasks = utils::tasks;
using renderer::testing::Pixel;

constexpr const char* kIconSet = "/assets/svg/icons.atlas";
constexpr float kIconSide = 160.0f;

class IconPixels : public renderer::testing::BoardPixelsTest {
 protected:
  void SetUp() override {
    BoardPixelsTest::SetUp();
    std::ifstream in(std::filesystem::path(TARVEL_ICON_ASSETS_DIR) / "svg/icons.atlas", std::ios::binary);
    server_.route(kIconSet, test::Route::ok({std::istreambuf_iterator<char>(in), {}}));
    utils::net::asset_base().set(server_.base());
  }
  // A fresh host on a fresh board; backend kind 1 asks for data textures instead of storage buffers.
  void board(std::uint8_t backend_kind = 0) {
    scene::PluginSet set;
    register_svg(set, scene::Tools::without);
    for (auto& p : set.render_plugins)
      if (p->id() == kPluginId) p = std::make_unique<SvgRenderPlugin>(&runtime_);
    adopt(std::move(set));
    make_board(600, 300, gpu::TextureFormat::Rgba8Unorm, backend_kind);
  }
  void TearDown() override { utils::net::asset_base().set(std::nullopt); }

  void place(const char* name, float x, float y, std::optional<std::array<float, 4>> color = std::nullopt) {
    const core::Entity e = host->world.spawn_empty_entity();
    (void)host->world.insert(e, core::Transform{.x = x, .y = y});
    (void)host->world.insert(e, SvgIconSource{name, kIconSet, kIconSide, kIconSide, color, 1.0f});
  }
  // Frames until the atlas is in and its icons are drawn.
  renderer::testing::BoardImage settled_frame() {
    (void)frame();
    auto* svg = plugin<SvgRenderPlugin>();
    for (int ticks = 0; svg->loaded_list()->borrow()->empty() && ticks < 20000; ++ticks) {
      local_.tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    (void)frame();
    return frame();
  }
  // The pixel at a point of an icon's unit box.
  static Pixel at(const renderer::testing::BoardImage& image, float cx, float cy, float u, float v) {
    const float x = cx - kIconSide / 2 + u * kIconSide + float(image.width) / 2;
    const float y = cy - kIconSide / 2 + v * kIconSide + float(image.height) / 2;
    return image.at(std::uint32_t(x), std::uint32_t(y));
  }

  test::HttpTestServer server_;
  tasks::Runtime runtime_{{.worker_threads = 1, .blocking_threads = 1}};
  tasks::LocalSet local_;
  tasks::LocalSet::Enter enter_{local_};
};

bool near(Pixel p, Pixel want, int tolerance = 6) {
  return std::abs(p.r - want.r) <= tolerance && std::abs(p.g - want.g) <= tolerance &&
         std::abs(p.b - want.b) <= tolerance;
}
constexpr Pixel kWhite{255, 255, 255, 255};

TEST_F(IconPixels, GlyphsOfTheGeneratedSetDrawWithTheirFillRulesColoursAndOrientation) {
  std::vector<renderer::testing::BoardImage> modes;
  for (const std::uint8_t kind : {std::uint8_t{0}, std::uint8_t{1}}) {
    board(kind);
    place("pair", -200, 0);
    place("target", 0, 0);
    place("layers", 200, 0);
    modes.push_back(settled_frame());
    renderer::testing::write_test_png(kind ? "svg_icons_data_textures" : "svg_icons", modes.back());
  }
  EXPECT_TRUE(modes[0].color == modes[1].color) << "both storage modes give the same pixels";
  const auto& image = modes[0];
  EXPECT_EQ(image.item_count(), 3u);

  const struct {
    const char* what;
    float cx, u, v;
    Pixel want;
  } probes[] = {
      {"nonzero: where the two circles overlap is filled", -200, 0.5f, 0.5f, {244, 81, 30, 255}},
      {"nonzero: one circle alone", -200, 0.2f, 0.5f, {244, 81, 30, 255}},
      {"outside both circles", -200, 0.5f, 0.15f, kWhite},
      {"even-odd: the hole between the inner rings", 0, 0.73f, 0.5f, kWhite},
      {"even-odd: the outer ring is filled, dark at its edge", 0, 0.91f, 0.5f, {213, 47, 47, 255}},
      {"outside the target", 0, 0.02f, 0.02f, kWhite},
      {"the first square is top left", 200, 0.15f, 0.15f, {255, 179, 0, 255}},
      {"the second over the first", 200, 0.3f, 0.3f, {142, 36, 170, 255}},
      {"nothing at bottom left", 200, 0.15f, 0.85f, kWhite},
  };
  for (const auto& p : probes) {
    const Pixel got = at(image, p.cx, 0, p.u, p.v);
    EXPECT_TRUE(near(got, p.want, 24)) << p.what << ": " << got << " want " << p.want;
  }
}

TEST_F(IconPixels, ATintRecoloursAndAWhiteTintKeepsTheColours) {
  board();
  place("pair", -200, 0, std::array<float, 4>{0, 0, 0, 1});
  place("pair", 0, 0, std::array<float, 4>{1, 1, 1, 1});
  place("pair", 200, 0, std::array<float, 4>{1, 1, 1, 0.5f});
  const auto image = settled_frame();
  renderer::testing::write_test_png("svg_icons_tinted", image);
  EXPECT_TRUE(near(at(image, -200, 0, 0.5f, 0.5f), {0, 0, 0, 255})) << at(image, -200, 0, 0.5f, 0.5f);
  EXPECT_TRUE(near(at(image, 0, 0, 0.5f, 0.5f), {244, 81, 30, 255})) << at(image, 0, 0, 0.5f, 0.5f);
  // Half of the orange over white.
  EXPECT_TRUE(near(at(image, 200, 0, 0.5f, 0.5f), {250, 168, 142, 255})) << at(image, 200, 0, 0.5f, 0.5f);
}

}  // namespace
}  // namespace tarvel::plugin_svg

namespace tarvel::plugin_svg {
namespace {

TEST_F(IconPixels, ThePlacementPreviewDrawsItsGlyphInTheDraggedBox) {
  board();
  place("pair", -200, 0);
  (void)settled_frame();
  host->tool_state().set_named("svg.preview", SvgPreview{"layers", kIconSet, 200, 0, kIconSide, kIconSide});
  const auto image = frame();  // the unchanged icon is not handed to this frame again, the preview is
  renderer::testing::write_test_png("svg_icon_preview", image);
  EXPECT_TRUE(near(at(image, 200, 0, 0.15f, 0.15f), {255, 179, 0, 255})) << at(image, 200, 0, 0.15f, 0.15f);
  EXPECT_TRUE(near(at(image, 200, 0, 0.15f, 0.85f), kWhite));
  host->tool_state().set_named("svg.preview", SvgPreview{"no-such-glyph", kIconSet, 200, 0, kIconSide, kIconSide});
  EXPECT_TRUE(near(at(frame(), 200, 0, 0.15f, 0.15f), kWhite)) << "an unknown glyph previews nothing";
}

}  // namespace
}  // namespace tarvel::plugin_svg
