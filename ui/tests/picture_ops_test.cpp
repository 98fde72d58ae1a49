// Animated GIF frames with their delays, the pixel limit before decoding,
// crops and the triangle-filter resize.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tarvel/ui/picture_cache.hpp"
#include "tarvel/ui/picture_ops.hpp"
#include "tarvel/ui/render/offscreen.hpp"

namespace tarvel::ui {
namespace {

// Writes the low byte first, the order of every 16-bit field in a GIF; v must fit in 16 bits, so
// 20000 (0x4E20) goes out as 20 4E.
void le16(std::string& out, unsigned v) {
  out.push_back(char(v & 0xFF));
  out.push_back(char(v >> 8));
}

// A GIF89a of `frames` (palette indices 0..3, row by row), each shown for
// its delay in hundredths of a second. The LZW stream sends a clear code
// every two pixels so every code stays three bits wide.
std::string gif(unsigned w, unsigned h, const std::vector<std::pair<std::vector<std::uint8_t>, unsigned>>& frames) {
  std::string out = "GIF89a";
  le16(out, w);
  le16(out, h);
  out += char(0xF1); // global table of 4 colours
  out += char(0);
  out += char(0);
  // The pixel indices count into this table: 0 is white, 1 red, 2 green and 3 blue, which the
  // colours expected below rely on.
  for (const std::uint32_t rgb : {0xFFFFFFu, 0xFF0000u, 0x00FF00u, 0x0000FFu})
    for (int s : {16, 8, 0}) out += char((rgb >> s) & 0xFF);
  for (const auto& [pixels, delay] : frames) {
    // The literal holds no zero byte, so the append takes all three bytes; zeros have to go in one
    // by one as char(0), since one inside a literal would end it early.
    out += "\x21\xF9\x04";
    out += char(0x04); // keep the frame (disposal 1)
    le16(out, delay);
    out += char(0);
    out += char(0);
    out += char(0x2C);
    le16(out, 0);
    le16(out, 0);
    le16(out, w);
    le16(out, h);
    out += char(0);
    out += char(2); // LZW minimum code size
    std::vector<std::uint8_t> data;
    std::uint32_t acc = 0;
    int bits = 0;
    // Packs three-bit codes from the lowest bit up; fewer than 8 bits stay in acc between calls.
    // Codes 4, 1, 1 give 4 + 8 + 64 = 76, so one byte 0x4C goes out and one bit waits.
    auto put = [&](unsigned code) {
      acc |= code << bits;
      bits += 3;
      while (bits >= 8) {
        data.push_back(std::uint8_t(acc & 0xFF));
        acc >>= 8;
        bits -= 8;
      }
    };
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      // After a clear the first code adds no table entry and the second adds entry 6. A longer run
      // would fill entry 7 and make the codes four bits wide.
      if (i % 2 == 0) put(4); // clear
      put(pixels[i]);
    }
    put(5); // end of information
    // The last bits go out padded with zeros: 16 pixels take 8 + 16 + 1 codes, 75 bits, so the
    // tenth byte holds only three of them.
    if (bits > 0) data.push_back(std::uint8_t(acc & 0xFF));
    // A block's length is one byte, so longer data is split at 255; the zero length written after
    // the loop ends the image.
    for (std::size_t at = 0; at < data.size(); at += 255) {
      const std::size_t n = std::min<std::size_t>(255, data.size() - at);
      out += char(n);
      out.append(reinterpret_cast<const char*>(data.data() + at), n);
    }
    out += char(0);
  }
  out += char(0x3B);
  return out;
}

TEST(PictureOps, AnAnimatedGifDecodesToItsFramesWithTheirDelays) {
  const std::vector<std::uint8_t> red(16, 1), green{2, 2, 0, 0, 2, 2, 0, 0, 0, 0, 3, 3, 0, 0, 3, 3};
  const auto frames = decode_gif_frames(gif(4, 4, {{red, 10}, {green, 1}, {red, 0}}));
  ASSERT_TRUE(frames.has_value()) << frames.error();
  ASSERT_EQ(frames->size(), 3u);
  EXPECT_EQ((*frames)[0].delay_ms, 100u);
  EXPECT_EQ((*frames)[1].delay_ms, 10u);
  // A delay of zero comes through as zero and is not raised to some minimum.
  EXPECT_EQ((*frames)[2].delay_ms, 0u);
  const ImageData& second = *(*frames)[1].image;
  ASSERT_EQ(second.width, 4u);
  ASSERT_EQ(second.height, 4u);
  // Rows follow each other without padding, four bytes a pixel, so (3, 3) starts at byte (3 * 4 +
  // 3) * 4 = 60.
  auto px = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = second.pixels.data() + (y * 4 + x) * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(px(0, 0), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_EQ(px(3, 3), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(px(3, 0), (std::vector<int>{255, 255, 255, 255}));
  EXPECT_NE((*frames)[0].image->key, (*frames)[2].image->key); // every frame its own texture
}

TEST(PictureOps, APictureOverThePixelLimitIsRefusedFromItsHeader) {
  // A header that claims 20000 × 20000 and has no pixels at all: refused, not decoded.
  std::string huge = gif(4, 4, {{std::vector<std::uint8_t>(16, 1), 0}});
  // Width and height follow the six-byte signature, low byte first. The frame's own size stays 4 ×
  // 4, so the refusal has to come from these four bytes.
  huge[6] = char(20000 & 0xFF);
  huge[7] = char(20000 >> 8);
  huge[8] = char(20000 & 0xFF);
  huge[9] = char(20000 >> 8);
  const auto refused = decode_gif_frames(huge);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("pixel limit"), std::string::npos) << refused.error();
  // 4 × 4 is 16 pixels: a limit of 15 refuses them and 16 lets them through, so the limit itself
  // is allowed.
  EXPECT_FALSE(decode_gif_frames(gif(4, 4, {{std::vector<std::uint8_t>(16, 1), 0}}), 15).has_value());
  EXPECT_TRUE(decode_gif_frames(gif(4, 4, {{std::vector<std::uint8_t>(16, 1), 0}}), 16).has_value());

  // A PNG of 100 × 80 through the picture cache.
  Pixels pixels{100, 80, std::vector<std::uint8_t>(100 * 80 * 4, 200)};
  const std::string path = std::string(TARVEL_UI_TEST_OUTPUT_DIR) + "/limit.png";
  std::filesystem::create_directories(TARVEL_UI_TEST_OUTPUT_DIR);
  ASSERT_TRUE(write_png(pixels, path).has_value());
  std::stringstream bytes;
  bytes << std::ifstream(path, std::ios::binary).rdbuf();
  const PictureSource png = PictureSource::from(bytes.str());
  PictureCache cache;
  // The picture has 100 * 80 = 8000 pixels, one over this limit. The same cache and source must
  // then decode under 8000, so a refusal may not stick.
  const auto over = cache.decode(png, 7999);
  ASSERT_FALSE(over.has_value());
  EXPECT_NE(over.error().find("limit"), std::string::npos) << over.error();
  const auto fits = cache.decode(png, 8000);
  ASSERT_TRUE(fits.has_value()) << fits.error();
  EXPECT_EQ((*fits)->width, 100u);
}

ImageData grey_row(std::vector<std::uint8_t> values) {
  ImageData image;
  image.width = std::uint32_t(values.size());
  image.height = 1;
  for (std::uint8_t v : values) image.pixels.insert(image.pixels.end(), {v, v, v, 255});
  return image;
}

// Reads the red byte alone, which is enough for rows built by grey_row, where the three colours
// are equal.
std::vector<int> greys(const ImageData& image) {
  std::vector<int> out;
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) out.push_back(image.pixels[i]);
  return out;
}

TEST(PictureOps, TriangleResizeWeighsNeighboursByDistance) {
  struct Case {
    std::vector<std::uint8_t> from;
    std::uint32_t to;
    // For the reduction to 2 the triangle reaches two source pixels from the centre. The first
    // output weighs 0, 100 and 200 by 0.75, 0.75 and 0.25: 125 / 1.75 = 71.4, so 71.
    std::vector<int> expected;
  };
  // A box filter would give {50, 228} for the reduction.
  for (const Case& c : {Case{{0, 100, 200, 255}, 2, {71, 209}}, Case{{0, 200}, 4, {0, 50, 150, 200}},
                        Case{{10, 20, 30}, 3, {10, 20, 30}}}) {
    const ImageData out = resize_triangle(grey_row(c.from), c.to, 1);
    EXPECT_EQ(out.width, c.to);
    EXPECT_EQ(greys(out), c.expected);
  }
}

TEST(PictureOps, CropTakesTheRectangleCutToThePicture) {
  const ImageData row = grey_row({1, 2, 3, 4, 5});
  EXPECT_EQ(greys(crop(row, 1, 0, 3, 1)), (std::vector<int>{2, 3, 4}));
  // The rectangle starts at 3 in a row of five, so of the ten columns asked for only two are left,
  // and one of the ten rows.
  const ImageData edge = crop(row, 3, 0, 10, 10);
  EXPECT_EQ(edge.width, 2u);
  EXPECT_EQ(edge.height, 1u);
  EXPECT_EQ(greys(edge), (std::vector<int>{4, 5}));
  // A start past the right edge gives an empty picture, not a failure.
  EXPECT_EQ(crop(row, 9, 0, 2, 1).width, 0u);
}

} // namespace
} // namespace tarvel::ui
