// The glyph grids, the glyph table and the low-detail text blocks of the page build.
#include <gtest/gtest.h>

#include <memory>

#include "tarvel/plugins/pdf/renderer/glyph_grid.hpp"
#include "tarvel/plugins/pdf/renderer/gpu_state.hpp"

namespace tarvel::plugin_pdf {
namespace {

PdfGlyph glyph_of(std::vector<QuadCurve> curves, Bounds bounds) {
  auto outline = std::make_shared<GlyphOutline>();
  outline->curves = std::move(curves);
  outline->bounds = bounds;
  return {outline, bounds};
}

QuadCurve line(float x0, float y0, float x1, float y1) { return {{x0, y0}, {x1, y1}, {x1, y1}}; }

// A square 0..10 traversed in the given direction.
PdfGlyph square(bool reversed) {
  std::vector<QuadCurve> c{line(0, 0, 10, 0), line(10, 0, 10, 10), line(10, 10, 0, 10), line(0, 10, 0, 0)};
  if (reversed) {
    std::vector<QuadCurve> r;
    for (auto it = c.rbegin(); it != c.rend(); ++it) r.push_back({it->p2, it->p1, it->p0});
    c = r;
  }
  return glyph_of(c, {0, 0, 10, 10});
}

TEST(PdfGlyphGrid, CellsListNearbyCurvesAndKnowTheirInside) {
  clear_glyph_grid_cache();
  // No curves: one block, every cell outside.
  {
    const auto blocks = pack_grid_blocks(build_glyph_grid(PdfGlyph{nullptr, {0, 0, 1, 1}}));
    ASSERT_EQ(blocks.size(), 1u);
    for (const auto& t : blocks[0]) EXPECT_EQ(t, (GridTexel{0, 0, 1, 0}));
  }
  // Either direction: the centre is inside, a corner cell holds curves, the reversal keeps the
  // stored curve orientation the same.
  std::vector<std::array<float, 2>> pa, pb;
  const auto a = build_glyph_grid(square(false), &pa), b = build_glyph_grid(square(true), &pb);
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].inside, b[i].inside) << i;
  EXPECT_TRUE(a[16 * 32 + 16].inside);
  EXPECT_TRUE(a[16 * 32 + 16].curves.empty());
  EXPECT_FALSE(a[0].curves.empty());
  double area_a = 0, area_b = 0;
  for (std::size_t k = 0; k + 2 < pa.size(); k += 3) area_a += pa[k][0] * pa[k + 2][1] - pa[k + 2][0] * pa[k][1];
  for (std::size_t k = 0; k + 2 < pb.size(); k += 3) area_b += pb[k][0] * pb[k + 2][1] - pb[k + 2][0] * pb[k][1];
  EXPECT_LT(area_a, 0);
  EXPECT_LT(area_b, 0);
  // The inside centre cell without curves packs as slot 2 = 0 < slot 3 = 1.
  const auto blocks = pack_grid_blocks(a);
  EXPECT_EQ(blocks[0][16 * 32 + 16], (GridTexel{0, 0, 0, 1}));
}

TEST(PdfGlyphGrid, ZeroHeightFallsIntoTheTopRowsAndCrowdedCellsKeepTheNearest) {
  const auto flat = build_glyph_grid(glyph_of({line(0, 5, 10, 5)}, {0, 5, 10, 5}));
  for (std::size_t row = 0; row < 32; ++row)
    for (std::size_t col = 0; col < 32; ++col)
      EXPECT_EQ(!flat[row * 32 + col].curves.empty(), row <= 1) << row << "," << col;
  // 40 short vertical lines in the top-left cell at x = 0.02 … 0.0005, and the top edge: 41
  // curves. The 32 nearest to the cell centre (1/64, 1/64) stay, nearest first.
  std::vector<QuadCurve> many;
  for (int k = 0; k < 40; ++k) {
    const float x = 0.0005f * float(40 - k);
    many.push_back(line(x, 0.98f, x, 1.0f));
  }
  many.push_back(line(0, 1, 1, 1));
  many.push_back(line(1, 0, 1, 0));  // the bounds reach 1 × 1
  const auto cells = build_glyph_grid(glyph_of(many, {0, 0, 1, 1}));
  ASSERT_EQ(cells[0].curves.size(), 32u);
  EXPECT_EQ(cells[0].curves.front(), 9u);  // x = 0.0155
  for (std::uint32_t far : {32u, 39u, 40u})
    EXPECT_EQ(std::count(cells[0].curves.begin(), cells[0].curves.end(), far), 0) << far;
}

TEST(PdfGlyphGrid, TheCacheIsFirstInFirstOutAt768) {
  clear_glyph_grid_cache();
  std::vector<PdfGlyph> glyphs;
  for (int i = 0; i <= 768; ++i) glyphs.push_back(glyph_of({line(0, 0, float(i + 1), 1)}, {0, 0, float(i + 1), 1}));
  const auto first = cached_glyph_grid(glyphs[0]);
  for (int i = 1; i < 768; ++i) (void)cached_glyph_grid(glyphs[std::size_t(i)]);
  EXPECT_EQ(cached_glyph_grid(glyphs[0]), first);  // a hit changes nothing
  (void)cached_glyph_grid(glyphs[768]);
  EXPECT_EQ(glyph_grid_cache_size(), 768u);
  EXPECT_NE(cached_glyph_grid(glyphs[0]), first);  // evicted, built again
}

TEST(PdfGlyphTable, RecordsRegionsAndTheDeviceLimit) {
  PdfPageDocument empty;
  const auto none = build_glyph_table(empty, 16384);
  EXPECT_EQ(none.glyphs.size(), 1u);
  EXPECT_EQ(none.glyphs[0], (std::array<std::int32_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(none.points.size(), 3u);
  EXPECT_EQ(none.grid_width, 256u);
  EXPECT_EQ(none.grid_height, 32u);

  PdfPageDocument doc;
  const PdfGlyph bar = glyph_of({line(0, 0, 30, 0), line(30, 0, 30, 10), line(30, 10, 0, 10), line(0, 10, 0, 0)},
                                {0, 0, 30, 10});
  for (int i = 0; i < 33; ++i) doc.glyphs.push_back(bar);
  doc.glyphs.push_back(glyph_of({line(0, 0, 5, 0)}, {0, 0, 5, 0}));  // zero height
  const auto t = build_glyph_table(doc, 16384);
  EXPECT_EQ(t.glyphs[0][2], 1);   // 3 · 10 ≤ 30: line-like
  EXPECT_EQ(t.glyphs[33][2], 0);  // zero height
  EXPECT_EQ(t.glyphs[1][0], 4);   // same outline, its own curves and region
  EXPECT_EQ(t.grid_infos[32], (std::array<std::uint32_t, 4>{0, 32, 32, 0}));
  EXPECT_EQ(t.grid_width, 8192u);
  EXPECT_EQ(t.grid_height, 64u);
  EXPECT_EQ(t.glyph_quads[0], (Affine6{36, 0, 0, -12, -3, 11}));
  // Region 1 equals region 0.
  for (std::uint32_t y = 0; y < 32; ++y)
    for (std::uint32_t x = 0; x < 256 * 4; ++x)
      ASSERT_EQ(t.grid[std::size_t(y) * 8192 * 4 + x], t.grid[std::size_t(y) * 8192 * 4 + 256 * 4 + x]);

  // A device 32 texels high holds one row of 32 regions: the rest is left out.
  const auto cut = build_glyph_table(doc, 32);
  EXPECT_EQ(cut.glyphs.size(), 32u);
  EXPECT_EQ(cut.left_out, 2u);
  EXPECT_EQ(cut.grid_height, 32u);
}

TEST(PdfImageUpload, MipsPremultiplyAndReduce) {
  struct Row {
    std::uint32_t w, h, levels;
  };
  for (const Row r : {Row{1, 1, 1}, Row{256, 1, 9}, Row{300, 200, 9}, Row{0, 0, 1}})
    EXPECT_EQ(pdf_mip_level_count(std::max(r.w, 1u), std::max(r.h, 1u)), r.levels) << r.w << "x" << r.h;
  EXPECT_EQ(premultiply_rgba({200, 100, 50, 128}), (std::vector<std::uint8_t>{100, 50, 25, 128}));
  std::vector<std::uint8_t> px(3 * 3 * 4, 0);
  const std::uint8_t values[9] = {10, 20, 255, 30, 41, 255, 255, 255, 255};
  for (int i = 0; i < 9; ++i) px[std::size_t(i) * 4] = values[i];
  const auto [w, h] = reduce_rgba_level(px, 3, 3);
  EXPECT_EQ(w, 1u);
  EXPECT_EQ(h, 1u);
  EXPECT_EQ(px[0], (10 + 20 + 30 + 41) >> 2);
}

TEST(PdfTextSkeleton, RunsLinesAndBlocks) {
  // Unit boxes (glyph quad = identity) placed by translation and scale: box = (x, y, x + w, y + h).
  auto at = [](float x, float y, float w = 10, float h = 10) {
    PdfGlyphPlacement p;
    p.transform = {w, 0, 0, h, x, y};
    p.glyph = 99;  // out of range: identity quad
    return p;
  };
  struct Case {
    const char* name;
    std::vector<PdfGlyphPlacement> placements;
    std::vector<std::array<float, 4>> blocks;
  };
  const std::vector<Case> cases{
      {"gap of 1.2 U joins", {at(0, 0), at(22, 0)}, {{0, 0, 32, 10}}},
      {"gap beyond 1.2 U splits", {at(0, 0), at(23, 0)}, {{0, 0, 10, 10}, {23, 0, 33, 10}}},
      {"next line within 1.5 U joins", {at(0, 0), at(0, 20)}, {{0, 0, 10, 30}}},
      {"a block taller than 3.2 U stops growing", {at(0, 0), at(0, 12), at(0, 24)}, {{0, 0, 10, 22}, {0, 24, 10, 34}}},
      {"nothing", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(text_skeleton_boxes(c.placements, {}), c.blocks) << c.name;
}

TEST(PdfAffine, ThenAppliesTheInnerFirst) {
  const Affine6 scale{2, 0, 0, 3, 0, 0}, shift{1, 0, 0, 1, 5, 7};
  EXPECT_EQ(affine_then(shift, scale), (Affine6{2, 0, 0, 3, 5, 7}));
  EXPECT_EQ(affine_then(scale, shift), (Affine6{2, 0, 0, 3, 10, 21}));
}

}  // namespace
}  // namespace tarvel::plugin_pdf
