// A frame made by the frame tool, applied by the canvas host and drawn by the
// host's world render pass on Mesa's software GL, under a shape.
#include <gtest/gtest.h>

#include "tarvel/utils/json.hpp"

#include "board_pixels.hpp"
#include "tarvel/core/apply_command.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/frame/components.hpp"
#include "tarvel/plugins/frame/register.hpp"
#include "tarvel/plugins/frame/tool.hpp"
#include "tarvel/plugins/line-element/register.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/renderer/host/tool_response.hpp"

namespace tarvel::plugin_frame {
namespace {

using Pixel = std::array<int, 4>;

class FramePixels : public renderer::testing::BoardPixelsTest {
 protected:
  static constexpr std::uint32_t kWidth = 160;
  static constexpr std::uint32_t kHeight = 120;

  void SetUp() override {
    BoardPixelsTest::SetUp();
    if (HasFatalFailure()) return;
    scene::PluginSet set = scene::plugin_set_new();
    plugin_shape_element::register_shape_element(set, scene::Tools::without);
    plugin_line_element::register_line_element(set, scene::Tools::without);
    register_frame(set, scene::Tools::with);
    adopt(std::move(set));
    make_board(kWidth, kHeight, gpu::TextureFormat::Rgba8UnormSrgb);
    camera = core::Camera{float(kWidth), float(kHeight), kWidth / 2.0f, kHeight / 2.0f, 1.0f};
  }

  static Pixel at(const renderer::testing::BoardImage& image, std::uint32_t x, std::uint32_t y) {
    const auto p = image.at(x, y);
    return {p.r, p.g, p.b, p.a};
  }
};

TEST_F(FramePixels, TranslucentFrameFillUnderAShape) {
  // The frame tool drags (20, 20)-(140, 100); the host applies the spawn.
  FrameTool tool;
  core::InputState input;
  core::ToolContext ctx{host->world, input, host->behaviors(), host->tool_state(), host->component_registry, nullptr};
  input.world_position = {20, 20};
  (void)tool.handle_input(ctx, core::PointerDown{});
  input.world_position = {140, 100};
  (void)tool.handle_input(ctx, core::PointerMove{});
  core::ToolResponse response = tool.handle_input(ctx, core::PointerUp{});
  ASSERT_EQ(response.commands.size(), 1u);
  response.commands[0].as<core::WorldCommand::Spawn>()->components[0] =
      utils::JsonBox(nlohmann::json{{"type", "frame"}, {"x", 80}, {"y", 60}, {"width", 120}, {"height", 80},
                                    {"fillColor", "#2040C0"}, {"fillOpacity", 30}});
  renderer::host_apply_tool_response(*host, std::move(response));

  core::Entity made{};
  host->world.view<Frame>().each([&](core::Entity e, Frame&) { made = e; });
  ASSERT_TRUE(host->world.alive(made));
  EXPECT_EQ(host->world.get<core::ZIndex>(made)->layer, core::kBackLayer);
  for (auto& system : host->plugin_set()->world_systems) system->run(host->world, host->tool_state());

  // An opaque red square over the frame's right half, on the normal layer.
  const core::Entity shape = host->world.spawn_empty_entity();
  (void)host->world.insert(shape, core::Transform{110, 60, 1, 1, 0, 0});
  (void)host->world.insert(shape, core::BoundingBox{-20, -20, 20, 20});
  (void)host->world.insert(shape, plugin_shape_element::Geometry::sized(plugin_shape_element::GeometryKind::Rect, 40, 40));
  (void)host->world.insert(shape, plugin_shape_element::Fill::solid({0.9f, 0.1f, 0.1f, 1.0f}));
  (void)host->world.insert(shape, core::ZIndex{5, core::kNormalLayer});
  (void)host->world.insert(shape, core::ElementMarker{});

  const auto image = frame();
  ASSERT_EQ(image.color.size(), std::size_t{kWidth} * kHeight * 4);
  renderer::testing::write_test_png("frame_under_shape", image);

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

// The border is the frame's outline polyline, drawn by the connector renderer on its edge.
TEST_F(FramePixels, BorderIsDrawnOnTheEdge) {
  const core::Entity frame_entity = host->world.spawn_empty_entity();
  const utils::JsonBox components[] = {
      nlohmann::json{{"type", "frame"}, {"x", 80}, {"y", 60}, {"width", 120}, {"height", 80}, {"fillColor", "#FFFFFF"},
                     {"strokeColor", "#C02020"}, {"strokeWidth", 4}}};
  auto r = core::spawn_world_command_core(host->plugin_set()->components, host->world, frame_entity, components);
  ASSERT_TRUE(r.has_value()) << r.error().text;
  for (auto& system : host->plugin_set()->world_systems) system->run(host->world, host->tool_state());
  const auto image = frame();
  renderer::testing::write_test_png("frame_border", image);
  const auto red = [](const Pixel& p) { return p[0] > 150 && p[1] < 120 && p[2] < 120; };
  EXPECT_TRUE(red(at(image, 20, 60))) << at(image, 20, 60)[0] << "," << at(image, 20, 60)[1];  // left edge
  EXPECT_TRUE(red(at(image, 139, 60)));  // right edge
  EXPECT_TRUE(red(at(image, 80, 20)));   // top edge
  EXPECT_TRUE(red(at(image, 80, 99)));   // bottom edge
  EXPECT_TRUE(red(at(image, 20, 20)));   // a full corner
  EXPECT_EQ(at(image, 80, 60), (Pixel{255, 255, 255, 255}));
  EXPECT_EQ(at(image, 10, 60), (Pixel{255, 255, 255, 255}));
}

}  // namespace
}  // namespace tarvel::plugin_frame
