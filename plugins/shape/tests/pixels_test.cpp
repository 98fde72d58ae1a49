// Shapes read from their "shape" maps and drawn through the canvas host's own
// render path (render_world, then the board pass) on Mesa's software GL.

#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <array>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "headless_device.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/plugins/shape-element/renderer.hpp"
#include "tarvel/plugins/shape/register.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/render_targets.hpp"
#include "tarvel/renderer/host/render_world.hpp"

namespace tarvel::plugin_shape {
namespace {

using nlohmann::json;
using Px = std::array<std::uint8_t, 4>;

class ShapePixels : public renderer::testing::HeadlessTest {
 protected:
  static constexpr std::uint32_t kWidth = 200;
  static constexpr std::uint32_t kHeight = 140;

  void SetUp() override {
    HeadlessTest::SetUp();
    if (HasFatalFailure()) return;
    auto set = scene::plugin_set_new();
    plugin_shape_element::register_shape_element(set, scene::Tools::without);
    register_shape(set, scene::Tools::without);
    renderer::host_adopt_plugin_set(host, std::move(set));
    auto backend = std::make_unique<renderer::GpuBackend>();
    renderer::RenderTarget target = renderer::board_offscreen_target(instance, adapter, device, queue);
    target.config.width = kWidth;
    target.config.height = kHeight;
    target.config.format = gpu::TextureFormat::Rgba8Unorm;
    backend->set_target(target);
    backend->set_clear_color(1.0, 1.0, 1.0, 1.0);
    host.backend = std::move(backend);
    for (auto& plugin : host.render_plugins) plugin->init_gpu(*host.backend->target_mut());
    camera = core::Camera{float(kWidth), float(kHeight), 0.0f, 0.0f, 1.0f};
    colour = *device.create_texture({.label = "board_texture",
                                     .size = {kWidth, kHeight, 1},
                                     .format = gpu::TextureFormat::Rgba8Unorm,
                                     .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::TextureBinding});
  }

  void add(const json& shape, float x, float y) {
    const core::Entity e = host.world.spawn_empty_entity();
    const utils::JsonBox components[] = {json{{"type", "transform"}, {"position", {x, y}}}, shape};
    auto r = core::spawn_world_command_core(host.plugin_set->components, host.world, e, components);
    ASSERT_TRUE(r.has_value()) << r.error().text;
  }

  std::vector<std::uint8_t> frame() {
    auto result = renderer::render_world(host, host.world, camera, host.backend->target_mut(), host.tool_state(), 1.0f);
    host.world.tracker() = {};
    auto f = renderer::begin_texture_frame(host.backend->target(), colour.create_view(), kWidth, kHeight,
                                           gpu::Color{1.0, 1.0, 1.0, 1.0});
    EXPECT_TRUE(f.has_value());
    if (!f) return {};
    (void)renderer::merged_board_pass(host, *host.backend, *f, result.batches, camera, host.tool_state(), 1.0f, true);
    EXPECT_TRUE(renderer::submit_frame(queue, std::move(*f)).has_value());
    return read(colour);
  }
  // The pixel under a world point.
  static Px at(const std::vector<std::uint8_t>& image, float wx, float wy) {
    const auto x = static_cast<std::size_t>(kWidth / 2.0f + wx), y = static_cast<std::size_t>(kHeight / 2.0f + wy);
    const std::size_t i = (y * kWidth + x) * 4;
    return {image[i], image[i + 1], image[i + 2], image[i + 3]};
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
  void write_png(const std::vector<std::uint8_t>& image, const std::string& name) {
    const std::string path = std::string(TARVEL_TEST_OUTPUT_DIR) + "/" + name + ".png";
    EXPECT_NE(stbi_write_png(path.c_str(), int(kWidth), int(kHeight), 4, image.data(), int(kWidth * 4)), 0);
    std::cout << path << "\n";
  }

  renderer::CanvasHost host;
  core::Camera camera;
  gpu::Texture colour;
};

TEST_F(ShapePixels, FillsInZOrderThroughTheHost) {
  add(json{{"type", "shape"}, {"shape", "rect"}, {"size", {80, 60}}, {"fill", "#FF0000"}, {"zIndex", 1}}, -40, -10);
  add(json{{"type", "shape"}, {"shape", "circle"}, {"radius", 30}, {"fill", "#0000FF80"}, {"zIndex", 2}}, 0, 0);
  add(json{{"type", "shape"}, {"shape", "star"}, {"size", {50, 50}}, {"fill", "#00A000"}, {"zIndex", 3}}, 65, -30);
  const auto image = frame();
  write_png(image, "shape_fills_host");
  EXPECT_TRUE(near(at(image, -70, -10), {255, 0, 0, 255}));     // the rect alone
  EXPECT_TRUE(near(at(image, -10, 0), {127, 0, 128, 255}));     // the half-transparent circle over it
  EXPECT_TRUE(near(at(image, 20, 10), {127, 127, 255, 255}));   // the circle over the background
  EXPECT_TRUE(near(at(image, 65, -30), {0, 160, 0, 255}));      // the star's middle
  EXPECT_TRUE(near(at(image, 65 + 22, -30 + 22), {255, 255, 255, 255}));  // between two star points
  EXPECT_TRUE(near(at(image, 90, 60), {255, 255, 255, 255}));   // the clear colour
}

}  // namespace
}  // namespace tarvel::plugin_shape
