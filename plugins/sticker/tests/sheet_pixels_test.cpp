// Stacks drawn by the host's board pass on Mesa's software GL: the four shape
// sheets by the shape renderer and the top sheet by the sheet pipeline.
#include <gtest/gtest.h>

#include <cmath>
#include "tarvel/utils/json.hpp"

#include "board_pixels.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/plugins/sticker/components.hpp"
#include "tarvel/plugins/sticker/register.hpp"
#include "tarvel/plugins/sticker/render_plugin.hpp"

namespace tarvel::plugin_sticker {
namespace {

using renderer::testing::BoardImage;
using renderer::testing::Pixel;

class SheetPixels : public renderer::testing::BoardPixelsTest {
 protected:
  static constexpr std::uint32_t kWidth = 320;
  static constexpr std::uint32_t kHeight = 240;

  void SetUp() override {
    BoardPixelsTest::SetUp();
    if (HasFatalFailure()) return;
    scene::PluginSet set = scene::plugin_set_new();
    plugin_shape_element::register_shape_element(set, scene::Tools::without);
    register_sticker(set, scene::Tools::without);
    adopt(std::move(set));
    make_board(kWidth, kHeight);
    camera = core::Camera{float(kWidth), float(kHeight), 0.0f, 0.0f, 1.0f};
    stickers = plugin<StickerRenderPlugin>();
  }

  Entity stack(float x, float y, float w, float h, const char* color = "#FFF7AE", std::optional<float> progress = 0.0f) {
    auto& world = host->world;
    const Entity e = world.spawn_empty_entity();
    (void)world.insert(e, core::Transform{x, y, 1, 1, 0, 0});
    (void)world.insert(e, core::BoundingBox{-w / 2, -h / 2, w / 2, h / 2});
    (void)world.insert(e, core::ZIndex{1, core::kNormalLayer});
    (void)world.insert(e, core::ElementMarker{});
    (void)world.insert(e, StickerStackMarker{});
    (void)world.insert(e, StickerStack{color, w, h});
    if (progress) {
      StickerStackAnimation a;
      a.progress = a.built_progress = *progress;
      (void)world.insert(e, a);
    }
    return e;
  }
  void red_square(float x, float y) {
    auto& world = host->world;
    const Entity e = world.spawn_empty_entity();
    (void)world.insert(e, core::Transform{x, y, 1, 1, 0, 0});
    (void)world.insert(e, core::BoundingBox{-20, -20, 20, 20});
    (void)world.insert(e, plugin_shape_element::Geometry::sized(plugin_shape_element::GeometryKind::Rect, 40, 40));
    (void)world.insert(e, plugin_shape_element::Fill::solid({0.9f, 0.1f, 0.1f, 1.0f}));
    (void)world.insert(e, core::ZIndex{5, core::kNormalLayer});
    (void)world.insert(e, core::ElementMarker{});
  }
  BoardImage draw() {
    stickers->update_world(host->world, {});
    return frame();
  }
  // The board point (world x, y) in the image: the camera is centred on (0, 0).
  Pixel at(const BoardImage& image, float x, float y) const {
    return image.at(std::uint32_t(x * camera.zoom + kWidth / 2.0f), std::uint32_t(y * camera.zoom + kHeight / 2.0f));
  }
  static bool yellowish(const Pixel& p) { return p.r > 230 && p.g > 220 && p.b < 210 && p.b > 120; }

  StickerRenderPlugin* stickers = nullptr;
};

// The sheet pipeline used to have no depth-stencil state and the board pass
// refused it, losing the whole picture of every frame that held a stack.
TEST_F(SheetPixels, AStackAndAShapeAreBothDrawn) {
  ASSERT_TRUE(stickers->has_pipeline());
  const Entity s = stack(-60, 0, 100, 100);
  red_square(100, 0);
  const BoardImage image = draw();
  renderer::testing::write_test_png("sticker_stack_and_shape", image);
  EXPECT_EQ(stickers->instances().size(), 1u);
  const Pixel card = at(image, -60, 0);
  EXPECT_TRUE(yellowish(card)) << card;
  const Pixel shape = at(image, 100, 0);
  EXPECT_TRUE(shape.r > 200 && shape.g < 60 && shape.b < 60) << shape;
  // Sheet 0, the white backing card, shows above the top sheet's top edge.
  const Pixel backing = at(image, -60, -80);
  EXPECT_TRUE(backing.r > 240 && backing.g > 240 && backing.b > 240) << backing;
  EXPECT_EQ(at(image, 150, -110), (Pixel{255, 255, 255, 255}));
  (void)s;
}

TEST_F(SheetPixels, SmallStackDrawsTheSmallestCard) {
  (void)stack(0, 0, 20, 20);
  const BoardImage image = draw();
  renderer::testing::write_test_png("sticker_small_stack", image);
  ASSERT_EQ(stickers->instances().size(), 1u);
  const auto& i = stickers->instances().begin()->second;
  EXPECT_EQ(i.size, (std::array<float, 2>{48, 48}));
  EXPECT_FLOAT_EQ(i.curl, 0.82f);
  // Card edges at ±24: inside is the card colour, outside left and right the backing sheet's white.
  EXPECT_TRUE(yellowish(at(image, -21, 0))) << at(image, -21, 0);
  EXPECT_TRUE(yellowish(at(image, 21, 0))) << at(image, 21, 0);
  EXPECT_FALSE(yellowish(at(image, -27, 0))) << at(image, -27, 0);
  EXPECT_FALSE(yellowish(at(image, 27, 0))) << at(image, 27, 0);
}

TEST_F(SheetPixels, AFullyHoveredStackPeelsItsCorner) {
  (void)stack(-80, 0, 120, 120, "#FFF7AE", 0.0f);
  (void)stack(80, 0, 120, 120, "#FFF7AE", 1.0f);
  const BoardImage image = draw();
  renderer::testing::write_test_png("sticker_stack_peel", image);
  int differing = 0;
  // Compare the corner of positive x and y of both cards, pixel by pixel.
  for (float y = 20; y < 60; y += 1) {
    for (float x = 20; x < 60; x += 1) {
      const Pixel a = at(image, -80 + x, y), b = at(image, 80 + x, y);
      if (std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 12) ++differing;
    }
  }
  EXPECT_GT(differing, 40);
  // Away from the corner both cards show their colour.
  EXPECT_TRUE(yellowish(at(image, -80 - 30, -30))) << at(image, -80 - 30, -30);
  EXPECT_TRUE(yellowish(at(image, 80 - 30, -30))) << at(image, 80 - 30, -30);
}

// Each stack's top sheet lies between its own shape sheets, so the host hands
// the cards over in several calls of one frame: every card must still show.
TEST_F(SheetPixels, EveryCardOfManyStacksIsDrawnAndTheBufferGrows) {
  camera.zoom = 0.25f;
  std::vector<std::pair<float, float>> at_points;
  for (int i = 0; i < 65; ++i) {
    const float x = float(i % 13) * 90 - 540, y = float(i / 13) * 150 - 300;
    (void)stack(x, y, 20, 20);
    at_points.emplace_back(x, y);
  }
  const BoardImage image = draw();
  renderer::testing::write_test_png("sticker_many_stacks", image);
  EXPECT_EQ(stickers->instances().size(), 65u);
  EXPECT_EQ(stickers->instance_capacity(), 128u);
  for (const auto& [x, y] : at_points) EXPECT_TRUE(yellowish(at(image, x, y))) << x << "," << y << at(image, x, y);
  // One instanced draw per call the host makes.
  std::size_t calls = 0, cards = 0;
  for (const auto& b : image.batches) {
    if (b.plugin_id != kPluginId) continue;
    ++calls;
    cards += b.items.size();
  }
  EXPECT_EQ(cards, 65u);
  EXPECT_GE(calls, 1u);
}

TEST(SheetInstance, ColoursCurlAndCapacity) {
  StickerStack red{"#FF0000", 20, 200};
  const auto i = sheet_instance(red, nullptr, core::Transform{5, 6, 2, 1, 0.5f, 0});
  EXPECT_EQ(i.size, (std::array<float, 2>{48, 200}));
  EXPECT_EQ(i.position, (std::array<float, 2>{5, 6}));
  EXPECT_EQ(i.scale, (std::array<float, 2>{2, 1}));
  EXPECT_FLOAT_EQ(i.rotation, 0.5f);
  EXPECT_FLOAT_EQ(i.curl, 0.82f);
  const std::array<float, 4> end{1.0f, 0.12f, 0.12f, 1.0f};
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(i.color_end[k], end[k], 1e-6) << k;
  EXPECT_NEAR(i.color_start[1], 0.164f, 1e-6);
  StickerStackAnimation a;
  a.progress = 1.0f;
  EXPECT_FLOAT_EQ(sheet_instance(red, &a, {}).curl, 1.0f);
  EXPECT_EQ(sheet_instance(StickerStack{"nonsense", 60, 60}, nullptr, {}).color_end[2],
            mix_color(kDefaultStickerColor, {1, 1, 1, 1}, 0.12f)[2]);

  EXPECT_EQ(sheet_capacity_for(64, 64), 64u);
  EXPECT_EQ(sheet_capacity_for(64, 65), 128u);
  EXPECT_EQ(sheet_capacity_for(128, 3), 128u);
}

}  // namespace
}  // namespace tarvel::plugin_sticker
