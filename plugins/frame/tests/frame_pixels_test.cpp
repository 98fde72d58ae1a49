// A frame made by the frame tool, applied by the canvas host and drawn by the
// host's world render pass on Mesa's software GL, under a shape.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <nlohmann/json.hpp>

#include "headless_device.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/frame/components.hpp"
#include "tarvel/plugins/frame/register.hpp"
#include "tarvel/plugins/frame/tool.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/renderer/backend.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/render_targets.hpp"
#include "tarvel/renderer/host/render_world.hpp"
#include "tarvel/renderer/host/tool_response.hpp"

namespace tarvel::plugin_frame {
namespace {

using Pixel = std::array<int, 4>;

class FramePixels : public renderer::testing::HeadlessTest {
 protected:
  static constexpr std::uint32_t kWidth = 160;
  static constexpr std::uint32_t kHeight = 120;

  void SetUp() override {
    HeadlessTest::SetUp();
    if (HasFatalFailure()) return;
    scene::PluginSet set = scene::plugin_set_new();
    plugin_shape_element::register_shape_element(set, scene::Tools::without);
    register_frame(set, scene::Tools::with);
    renderer::host_adopt_plugin_set(host, std::move(set));
    host.component_registry = &host.plugin_set->components;
    auto backend = std::make_unique<renderer::GpuBackend>();
    renderer::RenderTarget target = renderer::board_offscreen_target(instance, adapter, device, queue);
    target.config.width = kWidth;
    target.config.height = kHeight;
    backend->set_target(target);
    backend->set_clear_color(1.0, 1.0, 1.0, 1.0);
    host.backend = std::move(backend);
    for (auto& plugin : host.render_plugins) plugin->init_gpu(*host.backend->target_mut());
    camera = core::Camera{float(kWidth), float(kHeight), kWidth / 2.0f, kHeight / 2.0f, 1.0f};
    colour = *device.create_texture({.label = "board_texture",
                                     .size = {kWidth, kHeight, 1},
                                     .format = gpu::TextureFormat::Rgba8UnormSrgb,
                                     .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::TextureBinding});
  }

  std::vector<std::uint8_t> draw() {
    auto result = renderer::render_world(host, host.world, camera, host.backend->target_mut(), host.tool_state(), 1.0f);
    host.world.tracker() = {};
    auto frame = renderer::begin_texture_frame(host.backend->target(), colour.create_view(), kWidth, kHeight,
                                               gpu::Color{1.0, 1.0, 1.0, 1.0});
    EXPECT_TRUE(frame.has_value());
    if (!frame) return {};
    (void)renderer::merged_board_pass(host, *host.backend, *frame, result.batches, camera, host.tool_state(), 1.0f,
                                      true);
    EXPECT_TRUE(renderer::submit_frame(queue, std::move(*frame)).has_value());
    return read(colour);
  }
  static Pixel at(const std::vector<std::uint8_t>& image, std::uint32_t x, std::uint32_t y) {
    const std::size_t i = (std::size_t{y} * kWidth + x) * 4;
    return {image[i], image[i + 1], image[i + 2], image[i + 3]};
  }

  renderer::CanvasHost host;
  core::Camera camera;
  gpu::Texture colour;
};

TEST_F(FramePixels, TranslucentFrameFillUnderAShape) {
  // The frame tool drags (20, 20)-(140, 100); the host applies the spawn.
  FrameTool tool;
  core::InputState input;
  core::ToolContext ctx{host.world, input, host.behaviors(), host.tool_state(), host.component_registry, nullptr};
  input.world_position = {20, 20};
  (void)tool.handle_input(ctx, core::PointerDown{});
  input.world_position = {140, 100};
  (void)tool.handle_input(ctx, core::PointerMove{});
  core::ToolResponse response = tool.handle_input(ctx, core::PointerUp{});
  ASSERT_EQ(response.commands.size(), 1u);
  response.commands[0].as<core::WorldCommand::Spawn>()->components[0] =
      utils::JsonBox(nlohmann::json{{"type", "frame"}, {"x", 80}, {"y", 60}, {"width", 120}, {"height", 80},
                                    {"fillColor", "#2040C0"}, {"fillOpacity", 30}});
  renderer::host_apply_tool_response(host, std::move(response));

  core::Entity frame{};
  host.world.view<Frame>().each([&](core::Entity e, Frame&) { frame = e; });
  ASSERT_TRUE(host.world.alive(frame));
  EXPECT_EQ(host.world.get<core::ZIndex>(frame)->layer, core::kBackLayer);
  for (auto& system : host.plugin_set->world_systems) system->run(host.world, host.tool_state());

  // An opaque red square over the frame's right half, on the normal layer.
  const core::Entity shape = host.world.spawn_empty_entity();
  (void)host.world.insert(shape, core::Transform{110, 60, 1, 1, 0, 0});
  (void)host.world.insert(shape, core::BoundingBox{-20, -20, 20, 20});
  (void)host.world.insert(shape, plugin_shape_element::Geometry::sized(plugin_shape_element::GeometryKind::Rect, 40, 40));
  (void)host.world.insert(shape, plugin_shape_element::Fill::solid({0.9f, 0.1f, 0.1f, 1.0f}));
  (void)host.world.insert(shape, core::ZIndex{5, core::kNormalLayer});
  (void)host.world.insert(shape, core::ElementMarker{});

  const auto image = draw();
  ASSERT_EQ(image.size(), std::size_t{kWidth} * kHeight * 4);
  const std::string path = std::string(TARVEL_TEST_OUTPUT_DIR) + "/frame_under_shape.png";
  EXPECT_NE(stbi_write_png(path.c_str(), int(kWidth), int(kHeight), 4, image.data(), int(kWidth * 4)), 0);
  std::cout << path << "\n";

  const Pixel outside = at(image, 5, 5);
  const Pixel fill = at(image, 40, 60);
  const Pixel over = at(image, 110, 60);
  std::cout << "outside " << outside[0] << "," << outside[1] << "," << outside[2] << " fill " << fill[0] << ","
            << fill[1] << "," << fill[2] << " shape " << over[0] << "," << over[1] << "," << over[2] << "\n";
  EXPECT_EQ(outside, (Pixel{255, 255, 255, 255}));
  // The target stores sRGB and blends linear values: 30 % of (0x20, 0x40, 0xC0) / 255 over white
  // is (0.738, 0.775, 0.925), written as (223, 228, 247).
  const auto near = [](const Pixel& p, const Pixel& want) {
    for (int i = 0; i < 4; ++i) {
      if (std::abs(p[i] - want[i]) > 2) return false;
    }
    return true;
  };
  EXPECT_TRUE(near(fill, {223, 228, 247, 255}));
  // The shape covers the frame where they overlap: (0.9, 0.1, 0.1) is (243, 89, 89) in sRGB.
  EXPECT_TRUE(near(over, {243, 89, 89, 255}));
  // The frame ends at x 140: white again beyond it.
  EXPECT_EQ(at(image, 145, 60), (Pixel{255, 255, 255, 255}));
}

}  // namespace
}  // namespace tarvel::plugin_frame
