// Shapes read from their "shape" maps and drawn through the canvas host's own
// render path (render_world, then the board pass) on Mesa's software GL.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "tarvel/utils/json.hpp"

#include "board_pixels.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/tools/polyline_preview.hpp"
#include "tarvel/plugins/line-element/register.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/plugins/shape/register.hpp"
#include "tarvel/plugins/shape/tool.hpp"

namespace tarvel::plugin_shape {
namespace {

using nlohmann::json;
using Px = std::array<std::uint8_t, 4>;

class ShapePixels : public renderer::testing::BoardPixelsTest {
 protected:
  static constexpr std::uint32_t kWidth = 200;
  static constexpr std::uint32_t kHeight = 140;

  void SetUp() override {
    BoardPixelsTest::SetUp();
    if (HasFatalFailure()) return;
    auto set = scene::plugin_set_new();
    plugin_shape_element::register_shape_element(set, scene::Tools::without);
    plugin_line_element::register_line_element(set, scene::Tools::without);
    register_shape(set, scene::Tools::without);
    adopt(std::move(set));
    make_board(kWidth, kHeight);
  }

  void add(const json& shape, float x, float y) {
    const core::Entity e = host->world.spawn_empty_entity();
    const utils::JsonBox components[] = {json{{"type", "transform"}, {"position", {x, y}}}, shape};
    auto r = core::spawn_world_command_core(host->plugin_set()->components, host->world, e, components);
    ASSERT_TRUE(r.has_value()) << r.error().text;
  }

  // The pixel under a world point.
  static Px at(const renderer::testing::BoardImage& image, float wx, float wy) {
    const auto p = image.at(static_cast<std::uint32_t>(kWidth / 2.0f + wx), static_cast<std::uint32_t>(kHeight / 2.0f + wy));
    return {p.r, p.g, p.b, p.a};
  }
  static ::testing::AssertionResult near(Px got, Px want) {
    for (int i = 0; i < 4; ++i) {
      if (std::abs(int(got[i]) - int(want[i])) > 2) {
        return ::testing::AssertionFailure() << int(got[0]) << "," << int(got[1]) << "," << int(got[2]) << ","
                                             << int(got[3]) << " is not near " << int(want[0]) << "," << int(want[1])
                                             << "," << int(want[2]) << "," << int(want[3]);
      }
    }
    return ::testing::AssertionSuccess();
  }
};

TEST_F(ShapePixels, FillsInZOrderThroughTheHost) {
  add(json{{"type", "shape"}, {"shape", "rect"}, {"size", {80, 60}}, {"fill", "#FF0000"}, {"zIndex", 1}}, -40, -10);
  add(json{{"type", "shape"}, {"shape", "circle"}, {"radius", 30}, {"fill", "#0000FF80"}, {"zIndex", 2}}, 0, 0);
  add(json{{"type", "shape"}, {"shape", "star"}, {"size", {50, 50}}, {"fill", "#00A000"}, {"zIndex", 3}}, 65, -30);
  const auto image = frame();
  renderer::testing::write_test_png("shape_fills_host", image);
  EXPECT_TRUE(near(at(image, -70, -10), {255, 0, 0, 255}));     // the rect alone
  EXPECT_TRUE(near(at(image, -10, 0), {127, 0, 128, 255}));     // the half-transparent circle over it
  EXPECT_TRUE(near(at(image, 20, 10), {127, 127, 255, 255}));   // the circle over the background
  EXPECT_TRUE(near(at(image, 65, -30), {0, 160, 0, 255}));      // the star's middle
  EXPECT_TRUE(near(at(image, 65 + 22, -30 + 22), {255, 255, 255, 255}));  // between two star points
  EXPECT_TRUE(near(at(image, 90, 60), {255, 255, 255, 255}));   // the clear colour
}

// The stroke is the shape's outline polyline, drawn by the connector renderer
// once over the fill: a half-transparent blue band mixes with the fill once.
TEST_F(ShapePixels, StrokeOutlinesAndDatabaseRingsAreDrawnOnce) {
  add(json{{"type", "shape"}, {"shape", "rect"}, {"size", {80, 60}}, {"fill", "#FFFF00"}, {"stroke", "#0000FF80"},
           {"zIndex", 1}},
      -50, 0);
  add(json{{"type", "shape"}, {"shape", "db"}, {"size", {60, 80}}, {"fill", "#FFFFFF"}, {"stroke", "#000000"},
           {"strokeWidth", 2}, {"zIndex", 2}},
      50, 0);
  const auto image = frame();
  renderer::testing::write_test_png("shape_stroke_outlines", image);
  EXPECT_TRUE(near(at(image, -50, 0), {255, 255, 0, 255}));       // fill only
  // The 2-unit band inside the edge: each of its two pixel rows at 41 % blue, and the corner
  // pixels no darker, as blending it twice (65 %) would make them.
  for (const auto& [x, y] : {std::pair{-89.0f, 0.0f}, {-90.0f, 0.0f}, {-50.0f, -29.0f}, {-89.0f, -29.0f},
                             {-90.0f, -30.0f}, {-11.0f, 29.0f}, {-12.0f, 28.0f}}) {
    const Px p = at(image, x, y);
    EXPECT_GE(int(p[0]), 140) << x << "," << y;
    EXPECT_LE(int(p[0]), 160) << x << "," << y;
    EXPECT_GE(int(p[2]), 95) << x << "," << y;
  }
  EXPECT_TRUE(near(at(image, -95, 0), {255, 255, 255, 255}));     // outside
  // The database: its outline's sides and the front arc of its top ring.
  EXPECT_LT(int(at(image, 21, 10)[0]), 100);
  EXPECT_LT(int(at(image, 79, 10)[0]), 100);
  int runs = 0;
  bool dark = false;
  for (float y = -40; y < 40; y += 1) {
    const bool d = at(image, 50, y)[0] < 128;
    runs += d && !dark ? 1 : 0;
    dark = d;
  }
  EXPECT_GE(runs, 3);  // the top outline, the ring's front arc, the bottom outline
}

TEST_F(ShapePixels, TheShapeToolPreviewIsDrawn) {
  ShapeToolHandler tool;
  tool.apply_options(json{{"shapeType", "database"}});
  core::InputState input;
  auto send = [&](const core::ToolInputEvent& event, float x, float y) {
    input.world_position = {x, y};
    core::ToolContext ctx{host->world, input, {}, host->tool_state()};
    (void)tool.handle_input(ctx, event);
  };
  send(core::PointerDown{}, -60, -40);
  core::PointerMove move;
  move.buttons = 1;
  send(move, 60, 40);
  ASSERT_NE(host->tool_state().named<core::PolylinePreview>(core::kPolylinePreviewState), nullptr);
  ASSERT_TRUE(host->tool_state().has_named(core::kPolylinePreviewListState));
  const auto image = frame();
  renderer::testing::write_test_png("shape_tool_preview", image);
  EXPECT_LT(int(at(image, -60, 0)[0]), 200);  // the outline's left side
  EXPECT_LT(int(at(image, 59, 0)[0]), 200);   // and its right side
  int runs = 0;
  bool dark = false;
  for (float y = -45; y < 45; y += 1) {
    const bool d = at(image, 0, y)[0] < 200;
    runs += d && !dark ? 1 : 0;
    dark = d;
  }
  EXPECT_GE(runs, 3);  // the rings drawn from the list too
  EXPECT_TRUE(near(at(image, 90, 60), {255, 255, 255, 255}));
}

}  // namespace
}  // namespace tarvel::plugin_shape
