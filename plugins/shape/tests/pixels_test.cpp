// Shapes read from their "shape" maps and drawn through the canvas host's own
// render path (render_world, then the board pass) on Mesa's software GL.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "board_pixels.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/plugins/shape/register.hpp"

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
    register_shape(set, scene::Tools::without);
    adopt(std::move(set));
    make_board(kWidth, kHeight);
  }

  void add(const json& shape, float x, float y) {
    const core::Entity e = host->world.spawn_empty_entity();
    const utils::JsonBox components[] = {json{{"type", "transform"}, {"position", {x, y}}}, shape};
    auto r = core::spawn_world_command_core(host->plugin_set->components, host->world, e, components);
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

}  // namespace
}  // namespace tarvel::plugin_shape
