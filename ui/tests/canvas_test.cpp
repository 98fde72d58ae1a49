// Canvas frames drawn on the GPU path (rectangles as quads, other shapes
// rasterised within their bounds) against the former whole-canvas CPU
// picture, and the content keys of rasterised shapes.
#include <gtest/gtest.h>

#include "canvas_scenes.hpp"
#include "render_fixture.hpp"

#include "tarvel/ui/widgets/layout_widgets.hpp"
#include "tarvel/ui/widgets/picture.hpp"

namespace tarvel::ui {
namespace {

using testing::RenderTest;

class CanvasTest : public RenderTest {
protected:
  // The former path: the whole-canvas picture under the frame's text.
  Element cpu_path(const std::shared_ptr<const CanvasProgram>& program, Size size) {
    Frame frame(size, 1.0f);
    frame.set_fonts(&testing::shared_fonts());
    program->draw(WidgetState{}, frame, {});
    return stack({image(scenes::cpu_canvas_picture(frame, 1.0f)).width(Fill).height(Fill),
                  canvas(std::make_shared<scenes::LabelsOf>(program))})
        .width(Fill)
        .height(Fill);
  }
  struct Difference {
    int max{0};
    std::size_t over{0}; // pixels off by more than the tolerance
  };
  static Difference compare(const Pixels& a, const Pixels& b, int tolerance) {
    Difference d;
    for (std::size_t i = 0; i < a.rgba.size(); i += 4) {
      int m = 0;
      for (int k = 0; k < 3; ++k) m = std::max(m, std::abs(int(a.rgba[i + k]) - int(b.rgba[i + k])));
      d.max = std::max(d.max, m);
      d.over += m > tolerance;
    }
    return d;
  }
};

// Tolerance: 8 / 255 per channel. Beyond it lie only the anti-aliased rims
// of shapes drawn over other colour (an arrow over its white rim, a marker
// over the field): the GPU blends each shape in linear light, the former
// picture mixed its shapes in sRGB values, so a rim pixel differs by up to
// a third. They are bounded by count and by size.
constexpr int kTolerance = 8;
constexpr int kRimDifference = 80;

TEST_F(CanvasTest, TwentyRemoteCursorsMatchTheFormerCpuPath) {
  const Size size{1920, 1080};
  const auto program = std::make_shared<scenes::RemoteCursors>(scenes::twenty_cursors());
  const Pixels gpu = draw(canvas(program), size, "canvas_cursors_gpu");
  const Pixels cpu = draw(cpu_path(program, size), size, "canvas_cursors_cpu");
  ASSERT_EQ(gpu.rgba.size(), cpu.rgba.size());
  const Difference d = compare(gpu, cpu, kTolerance);
  EXPECT_LE(d.over, gpu.rgba.size() / 4 / 1000); // 0.1 % of the pixels
  EXPECT_LE(d.max, kRimDifference);
  // The first cursor: its arrow in its colour, its tag in its colour, white text on it.
  const auto first = scenes::twenty_cursors()[0];
  const Pixels::Rgba colour{std::uint8_t(std::lround(first.color.r * 255)), std::uint8_t(std::lround(first.color.g * 255)),
                            std::uint8_t(std::lround(first.color.b * 255)), 255};
  EXPECT_TRUE(near(gpu.at(std::uint32_t(first.at.x + 3), std::uint32_t(first.at.y + 6)), colour, 2));
  EXPECT_TRUE(near(gpu.at(std::uint32_t(first.at.x + 14), std::uint32_t(first.at.y + 25)), colour, 2));
}

TEST_F(CanvasTest, SaturationValueFieldAndHueStripMatchTheFormerCpuPathAtEveryHue) {
  const Size size{190, 160};
  for (const float hue : {120.0f, 240.0f}) {
    SCOPED_TRACE(hue);
    const auto program = std::make_shared<scenes::ColorField>(hue, 0.7f, 0.6f);
    const std::string name = "canvas_field_" + std::to_string(int(hue));
    const Pixels gpu = draw(canvas(program), size, name + "_gpu");
    const Pixels cpu = draw(cpu_path(program, size), size, name + "_cpu");
    const Difference d = compare(gpu, cpu, kTolerance);
    EXPECT_LE(d.over, gpu.rgba.size() / 4 / 100); // 1 % of the pixels: the two markers' rims
    EXPECT_LE(d.max, kRimDifference);
    // The fully saturated, bright corner (top right) is the hue itself.
    const Pixels::Rgba corner = gpu.at(186, 2);
    EXPECT_TRUE(near(corner, hue == 120.0f ? Pixels::Rgba{0, 255, 0, 255} : Pixels::Rgba{0, 0, 255, 255}, 2));
  }
}

TEST(CanvasShapes, RasterisedWithinTheirBoundsAndKeyedByEveryChannel) {
  Path arrow;
  arrow.move_to({100, 50}).line_to({113.1f, 59.7f}).line_to({105.6f, 59.7f}).line_to({101.9f, 66.2f}).close();
  const Frame::Shape green{arrow.polylines(), Color::rgb8(0, 200, 0)};
  const Frame::Shape blue{arrow.polylines(), Color::rgb8(0, 0, 200)};
  const auto g = rasterize_shape(green, 1.0f, 1920, 1080);
  const auto b = rasterize_shape(blue, 1.0f, 1920, 1080);
  ASSERT_TRUE(g && b);
  EXPECT_EQ(g->x, 100u);
  EXPECT_EQ(g->y, 50u);
  EXPECT_EQ(g->image->width, 14u);
  EXPECT_EQ(g->image->height, 17u);
  EXPECT_NE(g->image->key, b->image->key);
  // At twice the scale, twice the pixels; outside the canvas, nothing.
  EXPECT_EQ(rasterize_shape(green, 2.0f, 1920, 1080)->image->width, 27u);
  EXPECT_FALSE(rasterize_shape(green, 1.0f, 90, 40));
  // Paths made by `rectangle` are rectangles (quads), edited ones are not.
  EXPECT_TRUE(Path::rectangle({1, 2, 3, 4}).as_rectangle());
  EXPECT_FALSE(Path::rectangle({1, 2, 3, 4}).line_to({9, 9}).as_rectangle());
}

} // namespace
} // namespace tarvel::ui
