// The background grid: spacing per zoom, host settings, change-driven uploads
// and its pixels on Mesa's software GL through the canvas host's render path
// (lines, dots, none, and a pure pan).

#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "board_pixels.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/components/z_layer.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/grid/register.hpp"
#include "tarvel/plugins/grid/renderer.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/scene/plugin_set.hpp"

namespace tarvel::plugin_grid {
namespace {

using nlohmann::json;
using Frame = renderer::testing::BoardImage;
using renderer::testing::write_test_png;

struct ParamsCase {
  float zoom;
  GridParams params;
};

// Zooms 0 and -3 expect the same numbers because both are clamped to 0.0001. Zoom 1000 covers
// negative logarithms, where the fade is clamped to 1.
TEST(GridParams, SpacingPerZoom) {
  for (const auto& c : std::vector<ParamsCase>{{1.0f, {100, 1000, 0.7999f, 20}},
                                               {0.1f, {1000, 10000, 0.7999f, 200}},
                                               {4.0f, {10, 100, 0.0565f, 10}},
                                               {0.0f, {1000000, 10000000, 0.7999f, 200000}},
                                               {-3.0f, {1000000, 10000000, 0.7999f, 200000}},
                                               {1000.0f, {0.1f, 1.0f, 1.0f, 0.01f}}}) {
    const GridParams p = grid_params(c.zoom);
    // Steps run from 0.01 to ten million, so their tolerance is relative; the fade lies between 0
    // and 1 and takes an absolute one.
    EXPECT_NEAR(p.line_step, c.params.line_step, c.params.line_step * 1e-5) << c.zoom;
    EXPECT_NEAR(p.line_major_step, c.params.line_major_step, c.params.line_major_step * 1e-5) << c.zoom;
    EXPECT_NEAR(p.line_fade, c.params.line_fade, 1e-3) << c.zoom;
    EXPECT_NEAR(p.dot_spacing, c.params.dot_spacing, c.params.dot_spacing * 1e-5) << c.zoom;
  }
}

TEST(GridSettings, HostSettingAndBackground) {
  GridRenderer grid;
  EXPECT_EQ(grid.grid_type(), kGridLines);
  EXPECT_EQ(grid.background_color(), (std::array<float, 4>{245 / 255.0f, 245 / 255.0f, 245 / 255.0f, 1}));
  struct Case {
    json setting;
    std::uint8_t type;
  };
  // The cases share one renderer, so their order matters. "none" comes right before "hexagons" to
  // show the fallback to lines, and the last two cases must leave that type untouched.
  for (const auto& c : std::vector<Case>{{{{"gridType", "dots"}}, kGridDots},
                                         {{{"gridType", "none"}}, kGridNone},
                                         {{{"gridType", "lines"}}, kGridLines},
                                         {{{"gridType", "none"}}, kGridNone},
                                         {{{"gridType", "hexagons"}}, kGridLines},
                                         {{{"backgroundColor", "#000000"}}, kGridLines},
                                         {{{"gridType", 3}}, kGridLines}}) {
    grid.set_host_setting(c.setting);
    EXPECT_EQ(grid.grid_type(), c.type) << c.setting.dump();
  }
  EXPECT_EQ(grid.background_color(), (std::array<float, 4>{0, 0, 0, 1}));
  // A colour that cannot be parsed leaves the black set by the loop in place.
  grid.set_host_setting(json{{"backgroundColor", "#12"}});
  EXPECT_EQ(grid.background_color(), (std::array<float, 4>{0, 0, 0, 1}));
  EXPECT_TRUE(grid.set_background_color(1, 0.5, 0, 1));
  EXPECT_EQ(grid.background_color(), (std::array<float, 4>{1, 0.5f, 0, 1}));
  EXPECT_FALSE(grid.contributes_to_bounds());
  EXPECT_TRUE(grid.redraw_on_camera_change());
}

TEST(GridFactory, MarkerReadNeverWritten) {
  scene::PluginSet set = scene::plugin_set_new();
  register_grid(set, scene::Tools::without);
  const auto* factory = set.components.lookup("grid");
  ASSERT_NE(factory, nullptr);
  // GridFactory overrides neither of these, so the values come from the base class.
  EXPECT_EQ(factory->storage_mode(), 0);
  EXPECT_EQ(factory->apply_order(), 10);
  core::World world;
  const core::Entity e = world.spawn_empty_entity();
  ASSERT_TRUE(factory->insert_from_json(world, e, json{{"type", "grid"}}).has_value());
  EXPECT_TRUE(world.has<components::Grid>(e));
  EXPECT_FALSE(factory->to_json(world, e).has_value());
  EXPECT_FALSE(factory->to_element_json(world, e).has_value());
  EXPECT_TRUE(set.render_plugins.back()->draws_entity(world, e));
  ASSERT_TRUE(factory->remove(world, e).has_value());
  EXPECT_FALSE(world.has<components::Grid>(e));
}

// Runs the grid through the real host on a 256 by 256 board with one marker entity, whose box is
// far larger than the views drawn here.
class GridPixels : public renderer::testing::BoardPixelsTest {
 protected:
  void SetUp() override {
    BoardPixelsTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the setup would carry on with a half-made fixture.
    if (HasFatalFailure()) return;
    scene::PluginSet set = scene::plugin_set_new();
    register_grid(set, scene::Tools::without);
    adopt(std::move(set));
    make_board(256, 256);
    // A plain pointer to the renderer adopted above, kept for reading its upload counters.
    grid = plugin<GridRenderer>();
    core::World& world = host->world;
    entity = world.spawn_empty_entity();
    (void)world.insert(entity, components::Grid{});
    (void)world.insert(entity, core::BackLayer{});
    (void)world.insert(entity, core::BoundingBox{-5e6f, -5e6f, 5e6f, 5e6f});
    core::sync_z_layer(world, entity);  // the host's frame update gives the marker its ZIndex layer
  }
  // Camera at (0.5 + pan, 0.5): pixel column x shows world x − 127 + pan at its centre.
  Frame draw(float pan = 0, float zoom = 1) {
    camera = core::Camera{256, 256, 0.5f + pan, 0.5f, zoom};
    return frame({0.0, 0.0, 0.0, 0.0});
  }
  void setting(const json& value) { renderer::set_host_setting(*host, kPluginId, value); }
  // Red alone is enough for the default background, whose three colour channels are equal and are
  // darkened alike.
  static int grey(const Frame& f, std::uint32_t x, std::uint32_t y) { return f.at(x, y).r; }

  core::Entity entity;
  GridRenderer* grid = nullptr;
};

// Expected greys follow from the fade of 0.80 at zoom 1. A minor line has opacity 0.2 * 0.80 =
// 0.16 and gives 245 * 0.84 = 206; a major one has 0.3 - 0.15 * 0.80 = 0.18 and gives 201. At
// world 0 both kinds coincide and the stronger one wins.
TEST_F(GridPixels, LinesEveryHundredPixelsAtZoomOne) {
  const Frame f = draw();
  write_test_png("grid_lines", f);
  const std::uint32_t row = 127 + 37;  // world y 37: on no line
  EXPECT_NEAR(grey(f, 127 + 100, row), 206, 2);  // minor line, world x 100
  EXPECT_NEAR(grey(f, 127 - 100, row), 206, 2);
  EXPECT_NEAR(grey(f, 127, row), 201, 2);        // major line, world x 0
  EXPECT_NEAR(grey(f, 127 + 50, row), 245, 1);   // between lines
  EXPECT_NEAR(grey(f, 127 + 37, 127 + 100), 206, 2);  // a horizontal line
  EXPECT_EQ(f.at(127 + 50, row).a, 255);
  EXPECT_EQ(f.draw_calls, 1u);
  ASSERT_EQ(f.item_count(), 1u);
  EXPECT_EQ(f.batches[0].items[0].layer, core::kBackLayer);
}

// Nothing in the world changes between the frames: the host prepares the grid again for the camera alone.
TEST_F(GridPixels, PurePanShiftsTheLines) {
  const Frame before = draw(0);
  const Frame after = draw(37);
  // Column 227 shows world x 100 before the pan and 137 after it, so the line at 100 moves to
  // column 190.
  const std::uint32_t row = 127 + 37;
  EXPECT_NEAR(grey(before, 227, row), 206, 2);
  EXPECT_NEAR(grey(after, 227, row), 245, 1);
  EXPECT_NEAR(grey(after, 227 - 37, row), 206, 2);
  EXPECT_EQ(grid->camera_writes(), 2u);
  EXPECT_EQ(after.draw_calls, 1u);
  write_test_png("grid_lines_panned", after);
}

// Dots have opacity 0.25 at their centre, so 245 * 0.75 gives 184. They fade to nothing 2.5 pixels
// out.
TEST_F(GridPixels, DotsEveryTwentyPixels) {
  setting(json{{"gridType", "dots"}});
  const Frame f = draw();
  write_test_png("grid_dots", f);
  for (const auto& [wx, wy] : std::vector<std::pair<int, int>>{{20, 40}, {0, 0}, {-60, 100}, {100, -20}}) {
    EXPECT_NEAR(grey(f, 127 + wx, 127 + wy), 184, 2) << wx << "," << wy;
  }
  // World (30, 40) is 10 pixels from the nearest dots and (10, 10) about 14, so both show plain
  // background.
  EXPECT_NEAR(grey(f, 127 + 30, 127 + 40), 245, 1);
  EXPECT_NEAR(grey(f, 127 + 10, 127 + 10), 245, 1);
}

TEST_F(GridPixels, NoneShowsOnlyTheBackground) {
  setting(json{{"gridType", "none"}, {"backgroundColor", "#204060"}});
  const Frame f = draw();
  write_test_png("grid_none", f);
  // Without lines or dots the blend factor is 0, so the colour must come through exactly; every
  // fifth pixel each way is sampled.
  for (std::uint32_t y = 0; y < 256; y += 5) {
    for (std::uint32_t x = 0; x < 256; x += 5) {
      ASSERT_EQ(f.at(x, y), (renderer::testing::Pixel{0x20, 0x40, 0x60, 255})) << x << "," << y;
    }
  }
}

TEST_F(GridPixels, NothingChangedWritesNoBuffer) {
  (void)draw();
  const auto cameras = grid->camera_writes(), settings = grid->settings_writes();
  // The first frame counts one write of each buffer, even though init_gpu has already filled both.
  EXPECT_EQ(cameras, 1u);
  EXPECT_EQ(settings, 1u);
  (void)draw();  // nothing at all
  EXPECT_EQ(grid->camera_writes(), 1u);
  EXPECT_EQ(grid->settings_writes(), 1u);
  setting(json{{"gridType", "lines"}});  // prepared again, the same values
  (void)draw();
  EXPECT_EQ(grid->camera_writes(), 1u);
  EXPECT_EQ(grid->settings_writes(), 1u);
  (void)draw(10);  // a pan: the camera only
  EXPECT_EQ(grid->camera_writes(), 2u);
  EXPECT_EQ(grid->settings_writes(), 1u);
  (void)draw(10, 1.5f);  // a zoom: camera and spacing
  // Zoom 1.5 keeps the spacings at 100, 1000 and 20; only the fade moves, from 0.80 to nearly 1,
  // and that alone makes the settings differ.
  EXPECT_EQ(grid->camera_writes(), 3u);
  EXPECT_EQ(grid->settings_writes(), 2u);
  setting(json{{"backgroundColor", "#000000"}});
  const Frame black = draw(10, 1.5f);
  EXPECT_EQ(grid->camera_writes(), 3u);
  // The camera is the same as in the frame before, so the new colour rewrites the settings buffer
  // only.
  EXPECT_EQ(grid->settings_writes(), 3u);
  EXPECT_LT(grey(black, 128, 5), 10) << "the new background is drawn";
}

}  // namespace
}  // namespace tarvel::plugin_grid
