/*
 * Writes a face's outlines as curve data that can be drawn without a fixed pixel size. Characters
 * become entries holding an advance, a box, a run in a shared curve array and a curve grid; the
 * grids are then packed into one four-byte-per-texel image. Binary files and JSON metadata are
 * produced from the same entry list, so an entry's position is its glyph index throughout. Packing
 * must precede output, since it sets the grid positions.
 */
#include "vector_writer.hpp"

#include FT_OUTLINE_H
#include FT_BBOX_H

#include <algorithm>
#include "tarvel/utils/json.hpp"

#include "outline.hpp"

namespace tarvel::font_atlas {

void write_vector_atlas(FT_Face face, const std::vector<char32_t>& chars, const std::filesystem::path& folder) {
  // start and count are in curves, not floats; gx and gy are the texel corner of the glyph's block
  // in the shared grid.
  struct Entry {
    char32_t ch;
    float advance;
    float box[4];  // widened box, font units
    std::uint32_t start = 0, count = 0;
    GlyphGrid grid;
    std::uint32_t gx = 0, gy = 0;
  };
  std::vector<Entry> entries;
  std::vector<float> curves;  // normalised, 6 per curve
  for (char32_t c : chars) {
    // FT_LOAD_NO_SCALE keeps outline and advance in font units, so the pixel size set by the SDF
    // writer has no effect here.
    if (FT_Load_Char(face, c, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP)) continue;
    Entry e{};
    e.ch = c;
    e.advance = static_cast<float>(face->glyph->metrics.horiAdvance);
    std::vector<Quad> outline = decompose_outline(face->glyph->outline);
    // Such a character gets no entry at all, so it is missing from char_map too.
    if (outline.size() > kMaxCurvesPerGlyph) continue;  // cannot be listed in one-byte slots
    FT_BBox bb;
    // The exact box, not the control box, so the curves themselves fill 0 to 1. bb stays unset for
    // an empty outline, which is why the lines below test for that first.
    if (!outline.empty()) FT_Outline_Get_BBox(&face->glyph->outline, &bb);
    const float x0 = outline.empty() ? 0 : static_cast<float>(bb.xMin), y0 = outline.empty() ? 0 : static_cast<float>(bb.yMin);
    const float x1 = outline.empty() ? 0 : static_cast<float>(bb.xMax), y1 = outline.empty() ? 0 : static_cast<float>(bb.yMax);
    const float w = x1 - x0, h = y1 - y0;
    // A flat outline is treated like an empty one, as the scaling below divides by w and h.
    if (outline.empty() || w <= 0 || h <= 0) {
      entries.push_back(e);  // advances, draws nothing
      continue;
    }
    // Only the stored box is widened: xMin 100 and xMax 600 give 50 to 650, while the curves are
    // scaled to 100 to 600.
    e.box[0] = x0 - 0.1f * w;
    e.box[1] = y0 - 0.1f * h;
    e.box[2] = x1 + 0.1f * w;
    e.box[3] = y1 + 0.1f * h;
    // Flips y, so the top of the box becomes 0. With x from 100 to 600, x = 350 becomes 0.5.
    // Control points may fall outside 0 to 1.
    for (auto& q : outline)
      for (Point* p : {&q.p0, &q.p1, &q.p2}) *p = {(p->x - x0) / w, (y1 - p->y) / h};
    // Taken before the glyph's own curves are appended, so it points at the first of them.
    e.start = static_cast<std::uint32_t>(curves.size() / 6);
    e.count = static_cast<std::uint32_t>(outline.size());
    for (const auto& q : outline)
      for (const Point& p : {q.p0, q.p1, q.p2}) curves.insert(curves.end(), {p.x, p.y});
    e.grid = build_glyph_grid(outline);
    entries.push_back(std::move(e));
  }

  // Shelf packing of the blocks (4 × cells wide, cells high).
  std::uint32_t x = 0, y = 0, shelf = 0, max_cells = 0;
  for (auto& e : entries) {
    const auto cells = static_cast<std::uint32_t>(e.grid.cells);
    // Glyphs that draw nothing have no grid and keep gx and gy at 0.
    if (cells == 0) continue;
    max_cells = std::max(max_cells, cells);
    // A full shelf is closed by moving down by its tallest block, so blocks of different heights
    // do not overlap.
    if (x + 4 * cells > kGridWidth) x = 0, y += shelf, shelf = 0;
    e.gx = x;
    e.gy = y;
    x += 4 * cells;
    shelf = std::max(shelf, cells);
  }
  // At least one row, so the image is not empty when no glyph draws anything.
  const std::uint32_t grid_h = std::max<std::uint32_t>(y + shelf, 1);
  std::vector<std::uint8_t> grid(static_cast<std::size_t>(kGridWidth) * grid_h * 4, 0);
  for (const auto& e : entries) {
    const int cells = e.grid.cells;
    for (int cy = 0; cy < cells; ++cy)
      for (int cx = 0; cx < cells; ++cx) {
        const auto& s = e.grid.slots[static_cast<std::size_t>(cy) * cells + cx];
        for (int k = 0; k < 4; ++k) {
          // A block is four squares side by side, one for each texel of a cell. With 3 cells and
          // gx = 12, texel 2 of column 1 lies at 12 + 1 + 2 * 3 = 19. The final factor turns
          // texels into bytes.
          const std::size_t texel = (static_cast<std::size_t>(e.gy + cy) * kGridWidth + e.gx + cx + k * cells) * 4;
          std::copy_n(s.begin() + 4 * k, 4, grid.begin() + static_cast<std::ptrdiff_t>(texel));
        }
      }
  }

  std::vector<std::uint8_t> curves_bin, glyphs_bin, info_bin, grid_bin;
  // Each binary file begins with its counts or dimensions, ahead of the records.
  put_u32(curves_bin, static_cast<std::uint32_t>(curves.size() / 6));
  for (float v : curves) put_f32(curves_bin, v);
  put_u32(glyphs_bin, static_cast<std::uint32_t>(entries.size()));
  put_u32(info_bin, static_cast<std::uint32_t>(entries.size()));
  for (const auto& e : entries) {
    // Records are four 32-bit values, 16 bytes, with unused places filled by 0.
    for (std::uint32_t v : {e.start, e.count, 0u, 0u}) put_u32(glyphs_bin, v);
    for (std::uint32_t v : {e.gx, e.gy, static_cast<std::uint32_t>(e.grid.cells), 0u}) put_u32(info_bin, v);
  }
  put_u32(grid_bin, kGridWidth);
  put_u32(grid_bin, grid_h);
  grid_bin.insert(grid_bin.end(), grid.begin(), grid.end());

  using nlohmann::json;
  json map = json::array();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    // The index is the place in entries, not in chars, as skipped characters shift the two apart.
    map.push_back({{"char", utf8(e.ch)},
                   {"index", i},
                   {"advance_width", e.advance},
                   {"bounds_min", {e.box[0], e.box[1]}},
                   {"bounds_max", {e.box[2], e.box[3]}}});
  }
  // Line metrics stay in font units. The descender is negative, so the line gap adds it: 1200 -
  // 950 + (-250) = 0.
  const float em = static_cast<float>(face->units_per_EM);
  json meta = {{"version", 1},
               {"grid_size", max_cells},
               {"units_per_em", face->units_per_EM},
               {"glyphs_per_row", 32},
               {"grid_width", kGridWidth},
               {"grid_height", grid_h},
               {"glyph_count", entries.size()},
               {"curve_count", curves.size() / 6},
               {"char_map", map},
               {"line_metrics",
                {{"units_per_em", em},
                 {"ascender", static_cast<float>(face->ascender)},
                 {"descender", static_cast<float>(face->descender)},
                 {"line_gap", static_cast<float>(face->height - face->ascender + face->descender)},
                 {"underline_position", static_cast<float>(face->underline_position)},
                 {"underline_thickness", static_cast<float>(face->underline_thickness)},
                 {"strikeout_position", static_cast<float>(strikeout_position_units(face))},
                 {"strikeout_thickness", static_cast<float>(strikeout_size_units(face))}}}};

  // The write helpers do not create folders, so this must come first.
  std::filesystem::create_directories(folder);
  write_text(folder / "atlas_meta.json", meta.dump());
  write_file(folder / "curves.bin", curves_bin);
  write_file(folder / "glyphs.bin", glyphs_bin);
  write_file(folder / "grid_info.bin", info_bin);
  write_file(folder / "grid.bin", grid_bin);
}

}  // namespace tarvel::font_atlas
