/*
 * Renders characters as distance-field bitmaps, packs them into one grey image of fixed width, and
 * writes it as a PNG beside a JavaScript module of metrics and cell positions. Rendering comes
 * first, because packing needs the bitmap widths and the image height is known only after packing.
 * All rows share one height and one baseline, so a glyph's vertical place within its cell follows
 * from the font's metrics. The metadata is built from the same placements as the image.
 */
#include "sdf_writer.hpp"

#include FT_MODULE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <stb/stb_image_write.h>

#include <cmath>
#include <cstdio>

namespace tarvel::font_atlas {
namespace {

// What the metadata needs for one character. A character without an outline keeps width 0 but
// still has its advance.
struct Placed {
  char32_t ch;
  int x = 0, y = 0;          // cell corner in the atlas
  int width = 0;             // bitmap columns
  int left = 0;              // bitmap left edge relative to the pen, pixels
  float advance = 0.0f;      // pixels
};

std::string key_text(char32_t c) {
  // One plain byte for printable ASCII, an escape for the rest (and for the quote and the
  // backslash, which would end or confuse the key).
  if (c >= 0x21 && c < 0x7F && c != '"' && c != '\\') return std::string(1, static_cast<char>(c));
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
  return buf;
}

}  // namespace

void write_sdf_atlas(FT_Face face, const std::vector<char32_t>& chars, const std::filesystem::path& folder,
                     const std::string& stem) {
  // Set on the library, not the face, and it must equal the kSdfSpread used for the row height and
  // bearings below, or the glyphs would sit off their cells.
  FT_Int spread = kSdfSpread;
  FT_Property_Set(face->glyph->library, "sdf", "spread", &spread);
  if (FT_Set_Pixel_Sizes(face, 0, kSdfPixelsPerEm)) fail("cannot size " + stem);
  const float px_per_unit = static_cast<float>(kSdfPixelsPerEm) / static_cast<float>(face->units_per_EM);
  const float ascent = static_cast<float>(face->ascender) * px_per_unit;
  // FreeType's descender is negative below the baseline; the sign is turned so that descent is a
  // positive distance.
  const float descent = -static_cast<float>(face->descender) * px_per_unit;
  const float line_gap = static_cast<float>(face->height) * px_per_unit - ascent - descent;
  // The spread is added above and below: ascent 45.6 and descent 12 give 58 + 16 = 74 rows.
  const int row_height = static_cast<int>(std::ceil(ascent + descent)) + 2 * kSdfSpread;
  const int baseline = kSdfSpread + static_cast<int>(std::ceil(ascent));  // from the cell top
  // The renderer puts the baseline iy + ascent below a cell's top, with the ascent as it is; the
  // cell's pixel row sits at the rounded-up ascent, so each outline is lifted by the difference.
  const FT_Pos lift = std::lround((std::ceil(ascent) - ascent) * 64.0f);

  // Render every glyph, then pack them into rows of one height.
  struct Bitmap {
    Placed p;
    int rows = 0, top = 0;
    std::vector<std::uint8_t> pixels;
  };
  std::vector<Bitmap> bitmaps;
  float space_advance = 0.0f;
  for (char32_t c : chars) {
    // A character that fails to load is left out of both image and metadata.
    if (FT_Load_Char(face, c, FT_LOAD_DEFAULT | FT_LOAD_NO_HINTING)) continue;
    // The advance is in 26.6 fixed point, so 64 is one pixel.
    const float advance = static_cast<float>(face->glyph->advance.x) / 64.0f;
    if (c == U' ') space_advance = advance;
    Bitmap b;
    b.p.ch = c;
    b.p.advance = advance;
    // The lift has to come before rendering, as the distances are computed from the outline's
    // position. Glyphs without points, such as a space, skip both steps.
    if (face->glyph->outline.n_points > 0) FT_Outline_Translate(&face->glyph->outline, 0, lift);
    if (face->glyph->outline.n_points > 0 && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_SDF) == 0) {
      const FT_Bitmap& bm = face->glyph->bitmap;
      b.p.width = static_cast<int>(bm.width);
      b.p.left = face->glyph->bitmap_left;
      b.rows = static_cast<int>(bm.rows);
      b.top = face->glyph->bitmap_top;
      b.pixels.resize(static_cast<std::size_t>(b.p.width) * b.rows);
      // Copied row by row because FreeType's pitch may differ from the width; the glyph slot is
      // also overwritten by the next load.
      for (int r = 0; r < b.rows; ++r)
        for (int col = 0; col < b.p.width; ++col)
          b.pixels[static_cast<std::size_t>(r) * b.p.width + col] = bm.buffer[r * bm.pitch + col];
    }
    bitmaps.push_back(std::move(b));
  }

  int x = 0, y = 0;
  for (auto& b : bitmaps) {
    // A cell that would pass the right edge starts a new row: at x = 1000, a width of 30 reaches
    // 1030 and wraps.
    if (x + b.p.width > kSdfAtlasWidth) x = 0, y += row_height;
    b.p.x = x;
    b.p.y = y;
    // The extra pixel keeps a blank column between neighbours.
    x += b.p.width + 1;
  }
  // y is the top of the last row, so its height is still to be added; this gives one row even
  // without glyphs.
  const int height = y + row_height;
  std::vector<std::uint8_t> image(static_cast<std::size_t>(kSdfAtlasWidth) * height, 0);
  for (const auto& b : bitmaps) {
    for (int r = 0; r < b.rows; ++r) {
      // bitmap_top counts up from the baseline while rows count down: baseline 54 and top 41 put
      // the first bitmap row at cell row 13.
      const int cell_row = baseline - b.top + r;
      if (cell_row < 0 || cell_row >= row_height) continue;  // beyond ascent + spread: clipped
      for (int col = 0; col < b.p.width; ++col)
        image[static_cast<std::size_t>(b.p.y + cell_row) * kSdfAtlasWidth + b.p.x + col] =
            b.pixels[static_cast<std::size_t>(r) * b.p.width + col];
    }
  }

  const float W = static_cast<float>(kSdfAtlasWidth), H = static_cast<float>(height);
  const float cap_height = static_cast<float>(cap_height_units(face)) * px_per_unit;
  const float x_height = static_cast<float>(x_height_units(face)) * px_per_unit;
  auto line = [](const char* key, float v) { return std::string("  ") + key + " " + number(v) + ",\n"; };
  std::string js = "// SDF font atlas " + stem + "\nexport default {\n";
  js += line("ix:", static_cast<float>(kSdfSpread) / W);
  js += line("iy:", static_cast<float>(kSdfSpread));
  js += line("row_height:", static_cast<float>(row_height));
  js += line("aspect:", W);
  js += line("ascent:", ascent);
  js += line("descent:", descent);
  js += line("line_gap:", line_gap);
  js += line("cap_height:", cap_height);
  js += line("x_height:", x_height);
  js += line("space_advance:", space_advance / W);
  js += line("underline_position:", static_cast<float>(face->underline_position) * px_per_unit);
  js += line("underline_thickness:", static_cast<float>(face->underline_thickness) * px_per_unit);
  js += line("strikeout_position:", static_cast<float>(strikeout_position_units(face)) * px_per_unit);
  js += line("strikeout_thickness:", static_cast<float>(strikeout_size_units(face)) * px_per_unit);
  js += "  chars: {\n";
  for (const auto& b : bitmaps) {
    const auto& p = b.p;
    // The rectangle spans the bitmap's columns but the full row height. FreeType's left edge
    // already includes the spread, so adding kSdfSpread gives the bearing of the outline itself.
    js += "    \"" + key_text(p.ch) + "\": { codepoint: " + std::to_string(static_cast<unsigned>(p.ch)) +
          ", rect: [" + number(static_cast<float>(p.x) / W) + ", " + number(static_cast<float>(p.y) / H) + ", " +
          number(static_cast<float>(p.x + p.width) / W) + ", " + number(static_cast<float>(p.y + row_height) / H) +
          "], bearing_x: " + number(static_cast<float>(p.left + kSdfSpread) / W) +
          ", advance_x: " + number(p.advance / W) + ", flags: 0 },\n";
  }
  js += "  }\n};\n";

  std::filesystem::create_directories(folder);
  write_text(folder / (stem + ".js"), js);
  const auto png = folder / (stem + ".png");
  // One byte per pixel, so the row stride equals the width.
  if (!stbi_write_png(png.c_str(), kSdfAtlasWidth, height, 1, image.data(), kSdfAtlasWidth))
    fail("cannot write " + png.string());
}

}  // namespace tarvel::font_atlas
