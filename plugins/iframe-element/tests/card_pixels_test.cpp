// The embed card drawn on Mesa's software GL: its children go through the shape plugin.

#include <gtest/gtest.h>

#include <cmath>

#include "tarvel/utils/json.hpp"

#include "board_pixels.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/iframe-element/factory.hpp"
#include "tarvel/plugins/iframe-element/layout.hpp"
#include "tarvel/plugins/iframe-element/preview.hpp"
#include "tarvel/plugins/iframe-element/register.hpp"
#include "tarvel/plugins/shape-element/register.hpp"

namespace tarvel::plugin_iframe_element {
namespace {

using renderer::testing::Pixel;
using renderer::testing::write_test_png;

constexpr std::uint32_t kSize = 400;

::testing::AssertionResult close_to(Pixel got, Pixel want, int tol = 4) {
  // Compares red, green and blue separately; alpha is not looked at.
  auto off = [&](int a, int b) { return std::abs(a - b) > tol; };
  if (off(got.r, want.r) || off(got.g, want.g) || off(got.b, want.b))
    return ::testing::AssertionFailure() << got << " is not within " << tol << " of " << want;
  return ::testing::AssertionSuccess();
}

// Sets up a board with the embed and shape plugins, both without tools. The shape plugin is needed
// because the card's visible parts are shapes.
class EmbedPixels : public renderer::testing::BoardPixelsTest {
 protected:
  void SetUp() override {
    BoardPixelsTest::SetUp();
    if (HasFatalFailure()) return;
    auto set = scene::plugin_set_new();
    register_iframe_element(set, scene::Tools::without);
    plugin_shape_element::register_shape_element(set, scene::Tools::without);
    adopt(std::move(set));
    make_board(kSize, kSize);
  }
  // Takes offsets from the board's centre, so (-175, 70) reads pixel (25, 270).
  Pixel at(const renderer::testing::BoardImage& f, float x, float y) {
    return f.at(static_cast<std::uint32_t>(kSize / 2.0f + x), static_cast<std::uint32_t>(kSize / 2.0f + y));
  }
};

TEST_F(EmbedPixels, SiteAndVideoCards) {
  // Two cards 180 × 150 side by side: the site left, the video right.
  const EmbedLayout l = embed_layout(180, 150);
  for (const auto& [kind, x] : {std::pair{"site", -95.0f}, std::pair{"video", 95.0f}}) {
    const core::Entity e = host->world.spawn_empty_entity();
    ASSERT_TRUE(read_embed(host->world, e, {{"url", "https://example.com"}, {"kind", kind}, {"width", 180},
                                            {"height", 150}, {"x", x}}));
  }
  plugin<IframeRenderPlugin>()->update_world(host->world, {});
  // Neither card has a preview or favicon. The site has seven children and the video six, as it
  // lacks the pupil.
  EXPECT_EQ(plugin<IframeRenderPlugin>()->owned_children().size(), 13u);
  const auto f = frame({0.5, 0.5, 0.5, 1.0});
  write_test_png("embed_cards", f);
  for (const float x : {-95.0f, 95.0f}) {
    SCOPED_TRACE(x);
    // At y 70 the point is below the body, which ends at 23, and above the card's edge at 75.
    EXPECT_TRUE(close_to(at(f, x - 80, 70), {255, 255, 255, 255})) << "the card in the caption band";
    EXPECT_TRUE(close_to(at(f, x - 70, l.body_y - 30), {240, 242, 247, 255})) << "the grey body";
    // This is 15.2 above the badge's centre: inside its radius of 19 but clear of the glyph. The
    // wider tolerance allows for the badge's 0.88 opacity over the grey body.
    EXPECT_TRUE(close_to(at(f, x, l.body_y - 0.4f * l.badge), {255, 255, 255, 255}, 20)) << "the badge";
    EXPECT_LT(at(f, x, l.body_y).r, 90) << "the pupil or the triangle is dark";
    // The card ends at y 75, so this point shows the background, with some tolerance for the
    // shadow.
    EXPECT_TRUE(close_to(at(f, x, 90), {128, 128, 128, 255}, 12)) << "below the card";
  }
}

}  // namespace
}  // namespace tarvel::plugin_iframe_element
