/*
 * Gives each test its own headless renderer, draws an element tree with it and hands the pixels
 * back after saving them as a PNG. The printing functions sit beside the colour type, so that a
 * failed comparison can show its channels as numbers.
 */
#pragma once
// Headless drawing (EGL on llvmpipe) of element trees, with PNGs of every
// picture under the build's test-output folder.

#include <gtest/gtest.h>

#include <filesystem>

#include "tarvel/ui/render/offscreen.hpp"
#include "ui_fixture.hpp"

namespace tarvel::ui {
inline void PrintTo(const Pixels::Rgba& c, std::ostream* out) {
  *out << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", " << int(c.a) << ")";
}
inline std::ostream& operator<<(std::ostream& out, const Pixels::Rgba& c) {
  PrintTo(c, &out);
  return out;
}
} // namespace tarvel::ui

namespace tarvel::ui::testing {

class RenderTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto r = OffscreenRenderer::create(shared_fonts());
    ASSERT_TRUE(r.has_value()) << r.error();
    offscreen = std::move(*r);
  }
  // Uses EXPECT throughout because ASSERT cannot return from a function with a result; a failed
  // render gives empty pixels, while a failed PNG write still returns the picture.
  Pixels draw(const Element& root, Size size, const std::string& name, float scale = 1.0f,
              Color clear = Color::white()) {
    auto pixels = offscreen->render(root, size, scale, clear);
    EXPECT_TRUE(pixels.has_value()) << pixels.error();
    if (!pixels) return {};
    std::filesystem::create_directories(TARVEL_UI_TEST_OUTPUT_DIR);
    auto png = write_png(*pixels, std::string(TARVEL_UI_TEST_OUTPUT_DIR) + "/" + name + ".png");
    EXPECT_TRUE(png.has_value()) << png.error();
    return std::move(*pixels);
  }
  // Alpha counts like the colours, and a difference equal to the tolerance still passes.
  static ::testing::AssertionResult near(Pixels::Rgba actual, Pixels::Rgba expected, int tolerance = 1) {
    auto off = [&](int a, int b) { return std::abs(a - b) > tolerance; };
    if (off(actual.r, expected.r) || off(actual.g, expected.g) || off(actual.b, expected.b) ||
        off(actual.a, expected.a))
      return ::testing::AssertionFailure() << actual << " is not within " << tolerance << " of " << expected;
    return ::testing::AssertionSuccess();
  }

  std::unique_ptr<OffscreenRenderer> offscreen;
};

} // namespace tarvel::ui::testing
