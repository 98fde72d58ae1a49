// Icon files made here byte by byte: the largest entry is read, PNG or DIB inside, with the mask
// and the palette; malformed and oversized files are refused with a reason, before decoding.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "tarvel/picture/decode.hpp"
#include "tarvel/picture/ico.hpp"

namespace tarvel::picture {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::uint32_t v) {
  b.push_back(std::uint8_t(v)), b.push_back(std::uint8_t(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b.push_back(std::uint8_t(v >> (8 * k)));
}

// A w × h PNG of one colour.
Bytes png(int w, int h, std::array<std::uint8_t, 4> rgba) {
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < w * h; ++i) pixels.insert(pixels.end(), rgba.begin(), rgba.end());
  int length = 0;
  unsigned char* out = stbi_write_png_to_mem(pixels.data(), w * 4, w, h, 4, &length);
  Bytes b(out, out + length);
  STBIW_FREE(out);
  return b;
}

// An icon DIB: header, palette, `colour` rows bottom up (already padded), then the mask rows.
Bytes dib(std::uint32_t w, std::uint32_t h, std::uint16_t bits, const Bytes& palette, const Bytes& colour,
          const Bytes& mask, std::uint32_t compression = 0, std::uint32_t stated_height = 0) {
  Bytes b;
  put32(b, 40);
  put32(b, w);
  put32(b, stated_height ? stated_height : h * 2);
  put16(b, 1);
  put16(b, bits);
  put32(b, compression);
  put32(b, 0), put32(b, 0), put32(b, 0);
  put32(b, std::uint32_t(palette.size() / 4));
  put32(b, 0);
  b.insert(b.end(), palette.begin(), palette.end());
  b.insert(b.end(), colour.begin(), colour.end());
  b.insert(b.end(), mask.begin(), mask.end());
  return b;
}

Bytes ico(const std::vector<Bytes>& entries, std::uint32_t stated_count = 0) {
  Bytes b;
  put16(b, 0), put16(b, 1), put16(b, stated_count ? stated_count : std::uint32_t(entries.size()));
  std::uint32_t offset = 6 + 16 * std::uint32_t(entries.size());
  for (const Bytes& e : entries) {
    b.insert(b.end(), {16, 16, 0, 0});  // the directory's sizes are not trusted
    put16(b, 1), put16(b, 32);
    put32(b, std::uint32_t(e.size()));
    put32(b, offset);
    offset += std::uint32_t(e.size());
  }
  for (const Bytes& e : entries) b.insert(b.end(), e.begin(), e.end());
  return b;
}

// 2 × 2, 32 bits (rows bottom up): bottom row red, green; top row blue, white half transparent.
Bytes dib32() {
  const Bytes colour = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 128};
  return dib(2, 2, 32, {}, colour, {0, 0, 0, 0, 0, 0, 0, 0});
}
// 2 × 2, 24 bits, rows padded to 8 bytes: bottom row red, green; top row blue, cyan; the mask
// hides the top-left pixel.
Bytes dib24() {
  const Bytes colour = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
  return dib(2, 2, 24, {}, colour, {0, 0, 0, 0, 0x80, 0, 0, 0});
}

std::array<std::uint8_t, 4> at(const Rgba8& p, std::uint32_t x, std::uint32_t y) {
  const std::size_t i = (std::size_t(y) * p.width + x) * 4;
  return {p.pixels[i], p.pixels[i + 1], p.pixels[i + 2], p.pixels[i + 3]};
}
using Px = std::array<std::uint8_t, 4>;

TEST(Ico, ReadsTheLargestEntry) {
  struct Case {
    const char* what;
    Bytes file;
    std::uint32_t w, h;
    Px top_left, bottom_right;
  };
  // 8 bits: two palette colours, index 1 everywhere but the bottom-left pixel.
  const Bytes dib8 = dib(2, 2, 8, {0, 0, 0, 0, 0, 200, 100, 0}, {0, 1, 0, 0, 1, 1, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0});
  // 32 bits whose alphas are all zero (icons older than alpha): the mask decides.
  const Bytes dib32_no_alpha =
      dib(2, 2, 32, {}, {40, 40, 40, 0, 40, 40, 40, 0, 40, 40, 40, 0, 40, 40, 40, 0}, {0, 0, 0, 0, 0x80, 0, 0, 0});
  const Case cases[] = {
      {"a 32-bit DIB with its alpha", ico({dib32()}), 2, 2, {0, 0, 255, 255}, {0, 255, 0, 255}},
      {"a 24-bit DIB under its mask", ico({dib24()}), 2, 2, {0, 0, 255, 0}, {0, 255, 0, 255}},
      {"an 8-bit DIB and its palette", ico({dib8}), 2, 2, {100, 200, 0, 255}, {100, 200, 0, 255}},
      {"alphas all zero: the mask", ico({dib32_no_alpha}), 2, 2, {40, 40, 40, 0}, {40, 40, 40, 255}},
      {"a PNG beside a smaller DIB", ico({dib32(), png(32, 24, {10, 20, 30, 255}), dib24()}), 32, 24,
       {10, 20, 30, 255}, {10, 20, 30, 255}},
      {"a DIB beside a smaller PNG", ico({png(1, 1, {9, 9, 9, 255}), dib24()}), 2, 2, {0, 0, 255, 0},
       {0, 255, 0, 255}},
      {"a broken entry is passed over", ico({Bytes(40, 0xEE), dib32()}), 2, 2, {0, 0, 255, 255},
       {0, 255, 0, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto size = picture_size(c.file);
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, (std::pair{c.w, c.h}));
    const auto image = decode_still(c.file);
    ASSERT_TRUE(image) << image.error();
    ASSERT_EQ(image->width, c.w);
    ASSERT_EQ(image->height, c.h);
    EXPECT_EQ(at(*image, 0, 0), c.top_left);
    EXPECT_EQ(at(*image, c.w - 1, c.h - 1), c.bottom_right);
  }
}

TEST(Ico, RefusesWhatItCannotReadWithAReason) {
  Bytes cut_directory = ico({dib32()});
  cut_directory.resize(6 + 10);
  Bytes past_end = ico({dib32()});
  past_end[6 + 12] = 0xF0;  // the entry's offset far past the file
  const Bytes cut_pixels = [] {
    Bytes d = dib32();
    d.resize(40 + 8);
    return ico({d});
  }();
  struct Case {
    const char* what;
    Bytes file;
    const char* reason;
  };
  const Case cases[] = {
      {"no entries", ico({}), "not an ICO file"},  // a count of 0 is no icon at all
      {"more entries than an icon has", ico({dib32()}, 65), "ICO file of 65 entries"},
      {"the directory cut off", cut_directory, "ICO directory cut off"},
      {"the entry past the end", past_end, "ICO file without a readable entry"},
      {"a compressed DIB", ico({dib(2, 2, 32, {}, Bytes(16, 1), Bytes(8, 0), 1)}), "ICO file without a readable entry"},
      {"an odd DIB height", ico({dib(2, 2, 32, {}, Bytes(16, 1), Bytes(8, 0), 0, 3)}), "ICO file without a readable entry"},
      {"the colours cut off", cut_pixels, "ICO bitmap cut off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto image = decode_ico(c.file);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), c.reason);
  }
}

// A header stating 30,000 × 30,000 is seen by its size before anything is decoded (the favicon
// loader refuses it from there), in a PNG entry and in a DIB entry alike; the DIB is refused by
// the memory limit before its pixels are looked for, the PNG (whose header no longer matches
// its checksum) by libpng.
TEST(Ico, AHugeEntryIsSeenFromItsHeader) {
  Bytes huge_png = png(1, 1, {0, 0, 0, 255});
  huge_png[16] = 0, huge_png[17] = 0, huge_png[18] = 0x75, huge_png[19] = 0x30;  // width 30,000
  huge_png[20] = 0, huge_png[21] = 0, huge_png[22] = 0x75, huge_png[23] = 0x30;
  const Bytes huge_dib = dib(30000, 30000, 32, {}, Bytes(16, 1), {});
  for (const Bytes& file : {ico({huge_png}), ico({huge_dib})}) {
    EXPECT_EQ(picture_size(file), (std::pair{30000u, 30000u}));
    EXPECT_FALSE(decode_still(file));
  }
  EXPECT_EQ(decode_still(ico({huge_dib})).error(), "picture of 30000x30000 exceeds the memory limit");
}

}  // namespace
}  // namespace tarvel::picture
