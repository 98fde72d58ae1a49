#pragma once
// Ink coverage of a text picture (0 paper .. 1 ink per pixel), its bounding
// box, overlap and total, and FreeType's own raster of the same text to
// compare with.

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board_pixels.hpp"

namespace tarvel::plugin_text_element::testing {

struct Coverage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<float> values;  // rows, top first

  std::size_t size() const { return values.size(); }
  float operator[](std::size_t i) const { return values[i]; }
  float& operator[](std::size_t i) { return values[i]; }
};

// Ink on a white board: one less the `channel` of each pixel.
inline Coverage ink_of(const renderer::testing::BoardImage& image, int channel = 1) {
  Coverage c{image.width, image.height, std::vector<float>(std::size_t{image.width} * image.height)};
  for (std::size_t i = 0; i < c.size() && i * 4 < image.color.size(); ++i) c[i] = 1.0f - image.color[i * 4 + channel] / 255.0f;
  return c;
}

struct Box {
  int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
};
// The pixels at least half covered.
inline Box box_of(const Coverage& c) {
  Box b;
  for (int y = 0; y < static_cast<int>(c.height); ++y)
    for (int x = 0; x < static_cast<int>(c.width); ++x)
      if (c[std::size_t(y) * c.width + x] >= 0.5f)
        b = {std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
  return b;
}
inline float iou(const Coverage& a, const Coverage& b) {
  int both = 0, either = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    both += a[i] >= 0.5f && b[i] >= 0.5f;
    either += a[i] >= 0.5f || b[i] >= 0.5f;
  }
  return either ? static_cast<float>(both) / static_cast<float>(either) : 0.0f;
}
inline float total(const Coverage& c) {
  float s = 0;
  for (float v : c.values) s += v;
  return s;
}
// Boxes within a pixel of each other on every side.
inline void expect_boxes_near(const Coverage& drawn, const Coverage& want) {
  const Box a = box_of(drawn), b = box_of(want);
  EXPECT_LE(std::abs(a.x0 - b.x0), 1);
  EXPECT_LE(std::abs(a.x1 - b.x1), 1);
  EXPECT_LE(std::abs(a.y0 - b.y0), 1);
  EXPECT_LE(std::abs(a.y1 - b.y1), 1);
}
// Black ink on white, as a grey PNG.
inline void write_png(const std::string& name, const Coverage& c) {
  std::vector<std::uint8_t> px(c.size());
  for (std::size_t i = 0; i < c.size(); ++i)
    px[i] = static_cast<std::uint8_t>(255.0f - 255.0f * std::clamp(c[i], 0.0f, 1.0f));
  renderer::testing::write_test_png(name, c.width, c.height, 1, px.data());
}

// FreeType's unhinted raster of `text` at `px` pixels per em, pen from (x, baseline).
inline Coverage freetype_raster(std::string_view text, float px, float x, int baseline, std::uint32_t width,
                                std::uint32_t height) {
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  EXPECT_EQ(FT_New_Face(lib, TARVEL_ROBOTO_REGULAR, 0, &face), 0);
  FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(px * 64)), 72, 72);
  Coverage out{width, height, std::vector<float>(std::size_t{width} * height, 0.0f)};
  long pen = std::lround(x * 64);
  for (char ch : text) {
    FT_Vector delta{pen & 63, 0};
    FT_Set_Transform(face, nullptr, &delta);
    FT_Load_Char(face, static_cast<unsigned char>(ch), FT_LOAD_RENDER | FT_LOAD_NO_HINTING);
    const FT_GlyphSlot g = face->glyph;
    for (unsigned r = 0; r < g->bitmap.rows; ++r)
      for (unsigned col = 0; col < g->bitmap.width; ++col) {
        const int ox = static_cast<int>(pen >> 6) + g->bitmap_left + static_cast<int>(col);
        const int oy = baseline - g->bitmap_top + static_cast<int>(r);
        if (ox < 0 || oy < 0 || ox >= static_cast<int>(width) || oy >= static_cast<int>(height)) continue;
        float& v = out[std::size_t(oy) * width + ox];
        v = std::min(1.0f, v + g->bitmap.buffer[r * g->bitmap.pitch + col] / 255.0f);
      }
    pen += g->advance.x;
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return out;
}

}  // namespace tarvel::plugin_text_element::testing
