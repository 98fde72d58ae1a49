// A large still placed over several frames: its preview at once, then a tile a frame, against
// the same picture drawn from one texture, on Mesa's software GL.
#include <gtest/gtest.h>

#include <algorithm>

#include "board.hpp"
#include "tarvel/plugins/image-element/components.hpp"

namespace tarvel::plugin_image_element {
namespace {

using testing::ImageBoard;
using testing::Pixel;

// 3 × 2 tiles (1024, 1024, 152 by 1024, 176). Sharp detail everywhere, so that a tile sampled
// at a wrong place, a seam or a missing border shows.
constexpr std::uint32_t kW = 2200, kH = 1200;
picture::Rgba8 detailed() {
  return testing::picture_of(kW, kH, [](std::uint32_t x, std::uint32_t y) {
    return std::array<std::uint8_t, 3>{std::uint8_t(x * 7), std::uint8_t(y * 5), std::uint8_t((x ^ y) * 3)};
  });
}

int largest_difference(const renderer::testing::BoardImage& a, const renderer::testing::BoardImage& b) {
  int most = 0;
  for (std::size_t i = 0; i < a.color.size(); ++i) most = std::max(most, std::abs(int(a.color[i]) - int(b.color[i])));
  return most;
}

double mean_difference(const renderer::testing::BoardImage& a, const renderer::testing::BoardImage& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.color.size(); ++i) sum += std::abs(int(a.color[i]) - int(b.color[i]));
  return sum / double(std::max<std::size_t>(a.color.size(), 1));
}

int difference(Pixel a, Pixel b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b), std::abs(a.a - b.a)});
}

class TiledPictureBoard : public ImageBoard {
 protected:
  void SetUp() override {
    ImageBoard::SetUp();
    if (HasFatalFailure()) return;
    // Pictures no image shows are dropped: these hold them while the one image switches.
    for (const char* url : {"whole.png", "tiled.png", "preview.png"})
      (void)host->world.insert(spawn({{"url", url}, {"x", 0}, {"y", 0}}), ImagePreloadOnly{});
    picture = spawn({{"url", "whole.png"}, {"x", 0}, {"y", 0}, {"width", 0}, {"height", 0}});
    camera = core::Camera{float(kWidth), float(kHeight), 0.0f, 0.0f, 0.07f};
    (void)frame();
    // The path of every picture small enough to be made at once: one texture of its levels.
    deliver("whole.png", {detailed()});
    (void)frame();
  }

  void show(const std::string& url) {
    host->world.get_mut<ImageSource>(picture)->url = url;
    host->world.tracker().mark_changed<ImageSource>(picture);
    (void)frame();
  }
  // The picture as the loader hands a large still over: with its preview.
  void deliver_tiled(const std::string& key) {
    LoadedImage loaded{key, {mip_chain(detailed(), 16384)}, {}};
    add_preview(loaded);
    ASSERT_TRUE(loaded.preview.has_value());
    images->loaded_images()->borrow_mut()->push_back(std::move(loaded));
  }
  // Frames until the tiles of `key` are all in.
  void until_tiled(const std::string& key) {
    for (int i = 0; i < 20 && !tiled(key).complete(); ++i) (void)frame();
  }
  const TiledPicture& tiled(const std::string& key) {
    static const TiledPicture none = [] {
      TiledPicture t;
      t.tiles.resize(1);
      return t;
    }();
    const auto* ready = std::get_if<TextureReady>(&images->textures().at(key));
    return ready && ready->tiled ? *ready->tiled : none;
  }
  renderer::testing::BoardImage redraw() {
    host->world.tracker().everything_changed = true;
    return frame();
  }

  core::Entity picture;
};

TEST_F(TiledPictureBoard, TilesCoverThePictureWithBordersInsideIt) {
  const std::vector<PictureTile> tiles = picture_tiles(kW, kH);
  ASSERT_EQ(tiles.size(), 6u);
  EXPECT_EQ(tiles[0], (PictureTile{0, 0, 1024, 1024, 0, 0, 1040, 1040}));
  EXPECT_EQ(tiles[1], (PictureTile{1024, 0, 1024, 1024, 16, 0, 1056, 1040}));
  EXPECT_EQ(tiles[2], (PictureTile{2048, 0, 152, 1024, 16, 0, 168, 1040}));
  EXPECT_EQ(tiles[5], (PictureTile{2048, 1024, 152, 176, 16, 16, 168, 192}));
  std::uint64_t covered = 0;
  for (const PictureTile& t : tiles) covered += std::uint64_t(t.width) * t.height;
  EXPECT_EQ(covered, std::uint64_t(kW) * kH);
  EXPECT_TRUE(picture_tiles(1, 1).size() == 1u && picture_tiles(1, 1)[0] == (PictureTile{0, 0, 1, 1, 0, 0, 1, 1}));

  // Only a still above kTiledPicturePixels gets a preview, of at most kPreviewSide.
  LoadedImage small{"s", {mip_chain(testing::solid(1024, 1024, {1, 2, 3, 255}), 16384)}, {}};
  add_preview(small);
  EXPECT_FALSE(small.preview.has_value());
  LoadedImage large{"l", {mip_chain(detailed(), 16384)}, {}};
  add_preview(large);
  ASSERT_TRUE(large.preview.has_value());
  EXPECT_EQ(large.preview->levels.front().width, kW / 4);
  EXPECT_EQ(large.preview->levels.front(), large.frames.front().levels.back());
  // The budget counts what the device holds: the tiles with their borders and the preview.
  std::uint64_t want = 0;
  for (const auto& l : large.preview->levels) want += std::uint64_t(l.width) * l.height;
  for (const PictureTile& t : tiles)
    for (std::uint32_t level = 0; level < 3; ++level) want += std::uint64_t(t.texture_width >> level) * (t.texture_height >> level);
  EXPECT_EQ(held_pixels(large), want);
}

// However the picture is drawn (magnified across a seam, at its texels, between levels, far
// below its size, turned and squeezed), its tiles draw what its one texture draws.
TEST_F(TiledPictureBoard, FinishedTilesDrawWhatOneTextureDraws) {
  struct Case {
    const char* name;
    float x, y, zoom, rotation, scale_y;
  } cases[] = {{"whole", 0, 0, 0.07f, 0, 1},          {"between_levels", 0, 0, 0.3f, 0, 1},
               {"texels_at_seams", -76, 424, 1, 0, 1}, {"magnified_seams", -76, 424, 3.3f, 0, 1},
               {"right_seam", 948, 0, 0.6f, 0, 1},     {"turned_squeezed", 0, 0, 0.2f, 0.5f, 0.35f}};
  show("tiled.png");
  deliver_tiled("tiled.png");
  until_tiled("tiled.png");
  ASSERT_TRUE(tiled("tiled.png").complete());
  EXPECT_TRUE(images->assets_ready(host->world));
  for (const Case& c : cases) {
    camera.x = c.x;
    camera.y = c.y;
    camera.zoom = c.zoom;
    auto* t = host->world.get_mut<core::Transform>(picture);
    t->rotation = c.rotation;
    t->scale_y = c.scale_y;
    show("whole.png");
    const auto whole = redraw();
    show("tiled.png");
    const auto tiles = redraw();
    EXPECT_EQ(images->instances().at(picture).bind_groups.size(), 6u);
    renderer::testing::write_test_png(std::string("image_tiles_") + c.name, tiles);
    if (c.zoom >= 1) {
      EXPECT_LE(largest_difference(whole, tiles), 1) << c.name;
    } else {
      // Smaller than its texels, llvmpipe's anisotropic filter weighs texels by the size of
      // the texture they are in: a few single values differ, none far from the picture's.
      EXPECT_LE(mean_difference(whole, tiles), 1.0) << c.name;
    }
  }
}

// While tiles are missing the preview stands in for them, nothing else: each pixel of a tile
// that is in matches the finished picture, each of a missing one the preview drawn alone
// (pixels on a tile's edge, which either side may draw, aside).
TEST_F(TiledPictureBoard, PartlyTiledFrameShowsThePreviewWhereTilesAreMissing) {
  LoadedImage alone{"preview.png", {mip_chain(detailed(), 16384)}, {}};
  add_preview(alone);
  alone.frames = {std::move(*alone.preview)};
  alone.frames.front().pixel_width = kW;
  alone.frames.front().pixel_height = kH;
  alone.preview.reset();
  images->loaded_images()->borrow_mut()->push_back(std::move(alone));
  show("preview.png");
  const auto preview = redraw();
  show("whole.png");
  const auto whole = redraw();

  show("tiled.png");
  deliver_tiled("tiled.png");
  (void)frame();  // takes the preview in
  EXPECT_TRUE(images->is_animating());
  EXPECT_FALSE(images->assets_ready(host->world));
  EXPECT_TRUE(tiled("tiled.png").textures.empty());
  // A few rows of a tile a frame: a tile takes several frames.
  auto partial = frame();
  EXPECT_EQ(images->instances().at(picture).tiles_shown, 0u);
  EXPECT_TRUE(tiled("tiled.png").filling.has_value());
  for (int i = 0; i < 20 && images->instances().at(picture).tiles_shown < 2; ++i) partial = frame();
  renderer::testing::write_test_png("image_tiles_partial", partial);
  const std::size_t in = images->instances().at(picture).tiles_shown;
  ASSERT_GE(in, 2u);
  ASSERT_LT(in, 6u);
  until_tiled("tiled.png");
  const auto done = frame();
  EXPECT_LE(mean_difference(done, whole), 1.0);

  // The box spans screen x 3–157, y 18–102 at zoom 0.07; tile edges at 1024 and 2048 texels.
  const auto screen_x = [&](float texel) { return (texel - kW / 2.0f) * camera.zoom + kWidth / 2.0f; };
  const auto screen_y = [&](float texel) { return (texel - kH / 2.0f) * camera.zoom + kHeight / 2.0f; };
  const float xs[] = {screen_x(0), screen_x(1024), screen_x(2048), screen_x(kW)};
  const float ys[] = {screen_y(0), screen_y(1024), screen_y(kH)};
  int checked = 0, differing = 0;
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const float px = x + 0.5f, py = y + 0.5f;
      const auto near_edge = [](float p, const auto& edges) {
        return std::ranges::any_of(edges, [&](float e) { return std::abs(p - e) < 1.0f; });
      };
      if (near_edge(px, xs) || near_edge(py, ys)) continue;
      const int col = int(std::ranges::count_if(xs, [&](float e) { return px > e; })) - 1;
      const int row = int(std::ranges::count_if(ys, [&](float e) { return py > e; })) - 1;
      const bool inside = col >= 0 && col < 3 && row >= 0 && row < 2;
      const bool tile_in = inside && std::size_t(row * 3 + col) < in;
      const auto& want = tile_in ? done : preview;
      ++checked;
      differing += difference(done.at(x, y), preview.at(x, y)) > 8 ? 1 : 0;
      ASSERT_LE(difference(partial.at(x, y), want.at(x, y)), 1)
          << x << "," << y << (tile_in ? " in a tile that is in" : " where the preview stands");
    }
  EXPECT_GT(checked, 10000);
  EXPECT_GT(differing, 1000);  // the preview is told apart from the picture
}

}  // namespace
}  // namespace tarvel::plugin_image_element
