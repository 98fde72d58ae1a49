// The rules of page pictures: when one is drawn again (the settle rule), how large the base
// is, which tiles a view covers, and when the draw snaps texels onto pixels.
#include <gtest/gtest.h>

#include <cmath>

#include "tarvel/plugins/pdf/renderer/page_picture.hpp"

namespace tarvel::plugin_pdf {
namespace {

TEST(PagePictureRules, TheSettleRuleDrawsMissingAndOtherFormsAtOnceAndNewScalesOnceRested) {
  const PictureScale half{0.5f, 0.5f}, more{0.6f, 0.6f};
  auto picture = [](PictureScale scale, bool low) {
    PagePicture p;
    p.scale = scale;
    p.low_detail = low;
    return std::optional<PagePicture>(std::move(p));
  };
  struct Case {
    const char* name;
    std::optional<PagePicture> have;
    PictureScale wanted;
    bool low_detail;
    double since, now;
    PictureStep step;
  };
  const Case cases[] = {
      {"none yet", std::nullopt, half, false, 1000, 1000, PictureStep::Render},
      {"the other detail form", picture(half, true), half, false, 1000, 1000, PictureStep::Render},
      {"as wanted", picture(half, false), half, false, 0, 1000, PictureStep::Keep},
      {"a new scale, just shown", picture(half, false), more, false, 1000, 1000, PictureStep::Wait},
      {"a new scale, 199 ms", picture(half, false), more, false, 1000, 1199, PictureStep::Wait},
      {"a new scale, 200 ms", picture(half, false), more, false, 1000, 1200, PictureStep::Render},
      {"both changed", picture(half, true), more, false, 1000, 1000, PictureStep::Render},
  };
  for (const Case& c : cases)
    EXPECT_EQ(picture_step(c.have, c.wanted, c.low_detail, c.since, c.now), c.step) << c.name;
}

TEST(PagePictureRules, TheBaseKeepsTheShownScaleUpToItsSideAndTheAspectBeyond) {
  const std::array<float, 4> letter{0, 0, 612, 792};
  struct Case {
    PictureScale shown, base;
  };
  const Case cases[] = {
      {{0.45f, 0.45f}, {0.45f, 0.45f}},              // 276 × 357
      {{512.0f / 792, 512.0f / 792}, {512.0f / 792, 512.0f / 792}},  // exactly the side
      {{2.0f, 2.0f}, {512.0f / 792, 512.0f / 792}},  // 1,224 × 1,584: the longer side to 512
      {{3.0f, 1.0f}, {512.0f / 612, 512.0f / 1836}},  // a stretched element keeps its aspect
  };
  for (const Case& c : cases) {
    const PictureScale got = base_scale(letter, c.shown);
    EXPECT_NEAR(got.x, c.base.x, 1e-6) << c.shown.x << " " << c.shown.y;
    EXPECT_NEAR(got.y, c.base.y, 1e-6) << c.shown.x << " " << c.shown.y;
    const auto extent = picture_extent(letter, got);
    ASSERT_TRUE(extent);
    EXPECT_LE(std::max(extent->width, extent->height), kPictureBaseSide);
  }
  EXPECT_FALSE(picture_extent(letter, {0, 0}));
  EXPECT_FALSE(picture_extent(letter, {NAN, 1}));
  EXPECT_FALSE(picture_extent(letter, {200, 200}));  // past the texels a float places exactly
}

TEST(PagePictureRules, AViewCoversTheTilesItTouchesWithinThePage) {
  // A page of 2,000 × 1,100 texels with its first texel at world (0, 0), one texel a unit:
  // 4 × 3 tiles of 512, the last column 464 wide and the last row 76 high.
  const Affine6 to_texels{1, 0, 0, 1, 0, 0};
  const PictureSize extent{2000, 1100};
  struct Case {
    const char* name;
    WorldBox view;
    std::optional<TileRange> tiles;
  };
  const Case cases[] = {
      {"inside one tile", {10, 10, 500, 500}, TileRange{0, 0, 1, 1}},
      {"across a corner", {500, 500, 530, 530}, TileRange{0, 0, 2, 2}},
      {"past the page's edges", {-300, 900, 5000, 5000}, TileRange{0, 1, 4, 3}},
      {"the whole page and more", {-1, -1, 3000, 3000}, TileRange{0, 0, 4, 3}},
      {"beside the page", {2100, 0, 2500, 400}, std::nullopt},
      {"touching its edge only", {2000, 0, 2500, 400}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(tiles_in_view(to_texels, extent, c.view), c.tiles) << c.name;
  // A page turned a quarter: the view is taken into the page's texels.
  const Affine6 turned{0, 1, -1, 0, 0, 0};  // world (x, y) → texels (−y, x)
  EXPECT_EQ(tiles_in_view(turned, extent, {520, -100, 600, 0}), (TileRange{0, 1, 1, 2}));
}

TEST(PagePictureRules, TexelsSnapToPixelsOnlyWhenTheyAreThePixels) {
  const std::array<float, 4> rect{0, 0, 100, 100};
  // A page of 100 units drawn at 2 pixels a unit, its corner at world 10.3 (pixel 20.6 + centre).
  const Affine6 m{1, 0, 0, 1, 10.3f, 5.1f};
  const core::Camera camera{200, 100, 0, 0, 2};
  struct Case {
    const char* name;
    Affine6 page_to_world;
    PictureScale scale;
    float scale_factor;
    bool snaps;
  };
  const Case cases[] = {
      {"the shown scale", m, {2, 2}, 1, true},
      {"on a display of twice the pixels", m, {4, 4}, 2, true},
      {"a scale still settling", m, {1.5f, 1.5f}, 1, false},
      {"a turned page", {0.98f, 0.2f, -0.2f, 0.98f, 10.3f, 5.1f}, {2, 2}, 1, false},
      {"a mirrored page", {-1, 0, 0, 1, 10.3f, 5.1f}, {2, 2}, 1, false},
  };
  for (const Case& c : cases) {
    const auto offset = pixel_snap(c.page_to_world, rect, c.scale, camera, c.scale_factor);
    if (!c.snaps) {
      EXPECT_EQ(offset, (std::array<float, 2>{0, 0})) << c.name;
      continue;
    }
    // The corner lands on a whole pixel, moved by less than half a pixel.
    const float px = ((c.page_to_world[4] + offset[0] - camera.x) * camera.zoom + camera.viewport_width / 2) * c.scale_factor;
    const float py = ((c.page_to_world[5] + offset[1] - camera.y) * camera.zoom + camera.viewport_height / 2) * c.scale_factor;
    EXPECT_NEAR(px, std::round(px), 1e-3) << c.name;
    EXPECT_NEAR(py, std::round(py), 1e-3) << c.name;
    EXPECT_LE(std::fabs(offset[0] * camera.zoom * c.scale_factor), 0.5f) << c.name;
  }
}

TEST(PagePictureRules, TheWorldToTexelsAffineMapsThePageCornersOntoThePicture) {
  // A 612 × 792 page turned by 30° and shrunk to half into a 306 × 396 box at (100, 200).
  const float c = std::cos(0.5236f), s = std::sin(0.5236f);
  const Affine6 m{0.5f * c, 0.5f * s, -0.5f * s, 0.5f * c, 100 - 0.5f * (c * 306 - s * 396),
                  200 - 0.5f * (s * 306 + c * 396)};
  const std::array<float, 4> rect{0, 0, 612, 792};
  const PictureScale scale{0.5f, 0.5f};  // texels a page unit
  const auto t = world_to_picture(m, rect, scale);
  ASSERT_TRUE(t);
  for (auto [x, y] : {std::pair{0.0f, 0.0f}, {612.0f, 0.0f}, {612.0f, 792.0f}, {0.0f, 792.0f}}) {
    const float wx = m[0] * x + m[2] * y + m[4], wy = m[1] * x + m[3] * y + m[5];
    EXPECT_NEAR((*t)[0] * wx + (*t)[2] * wy + (*t)[4], x * scale.x, 1e-2);
    EXPECT_NEAR((*t)[1] * wx + (*t)[3] * wy + (*t)[5], y * scale.y, 1e-2);
  }
  EXPECT_FALSE(world_to_picture({0, 0, 0, 0, 1, 1}, rect, scale));  // a page drawn to a point
}

}  // namespace
}  // namespace tarvel::plugin_pdf
