// The records an atlas gives the stroke shader: which paths draw, in which order, and that no
// index taken from atlas data can point past what is bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "tarvel/plugins/svg/renderers/stroke.hpp"

namespace tarvel::plugin_svg {
namespace {

// Packed colours keep red in the lowest byte, so 0xFF0000FF unpacks to {1, 0, 0, 1} and kBlue,
// with its third byte set, to {0, 0, 1, 1}.
constexpr std::uint32_t kRed = 0xFF0000FF;    // bytes r, g, b, a
constexpr std::uint32_t kClear = 0x000000FF;  // red with alpha 0
constexpr std::uint32_t kBlue = 0xFFFF0000;

// One glyph over the given paths, with `curves` curves.
IconAtlas one_glyph(std::vector<AtlasPath> paths, std::uint32_t curves = 4, std::uint32_t gradients = 0) {
  IconAtlas a;
  // A curve is six floats, the x and y of its three control points, so the array length sets how
  // many curves the atlas has.
  a.curves.assign(6 * curves, 0.5f);
  a.glyph_names = {"g"};
  // Each glyph owns a pair here, first path and path count. The size must be read before the move
  // on the next line empties the vector.
  a.glyph_paths = {0, static_cast<std::uint32_t>(paths.size())};
  a.paths = std::move(paths);
  a.gradients.resize(gradients);
  return a;
}

// Five atlas paths become four records: one for the filled path, none for the clear fill, two for
// the path with both, one for the gradient and none for the clear stroke.
TEST(StrokeGeometry, PathsEmitTheirVisibleFillThenStroke) {
  AtlasPath filled{0, 2, 1, kRed, 0, 0.0f, 0, 0};
  AtlasPath clear_fill{0, 2, 0, kClear, 0, 0.0f, 0, 0};
  AtlasPath both{1, 2, 0, kRed, kBlue, 0.05f, 0, 0};
  // Its fill colour has alpha 0, yet gradient 1 makes it visible. Gradient ids count from one, and
  // 0 means none.
  AtlasPath gradient_fill{0, 1, 0, 0, 0, 0.0f, 1, 0};
  // A positive width is not enough for a stroke record, because the stroke colour's alpha is 0.
  AtlasPath clear_stroke{0, 1, 0, 0, kClear, 0.1f, 0, 0};
  const auto g = build_stroke_geometry(one_glyph({filled, clear_fill, both, gradient_fill, clear_stroke}, 4, 1));
  ASSERT_TRUE(g);
  ASSERT_EQ(g->paths.size(), 4u);
  EXPECT_EQ(g->paths[0].fill_rule, 1u);
  EXPECT_EQ(g->paths[0].color, (std::array<float, 4>{1, 0, 0, 1}));
  EXPECT_EQ(g->paths[1].stroke_width, 0.0f) << "the fill of a filled and stroked path comes first";
  EXPECT_EQ(g->paths[2].stroke_width, 0.05f);
  EXPECT_EQ(g->paths[2].color, (std::array<float, 4>{0, 0, 1, 1}));
  EXPECT_EQ(g->paths[3].gradient_id, 1u);
  EXPECT_EQ(g->paths[3].color, (std::array<float, 4>{1, 1, 1, 1}));
  // The count is of emitted records, not of the five atlas paths. The last two fields, the grid
  // start and its built mark, stay 0 until a grid is assembled.
  EXPECT_EQ(g->glyphs.front(), (GlyphGpu{0, 4, 0, 0}));
  EXPECT_EQ(g->gradients.size(), kGradientStride);
  // All four curves are carried over, including the last one, which no path here uses.
  EXPECT_EQ(g->points.size(), 4u * 6u);
}

// The gradient array is never left empty here: with no gradients it still holds one vector of
// zeros, which no record refers to because ids start at one.
TEST(StrokeGeometry, AnAtlasWithoutGradientsBindsOneZeroVector) {
  const auto g = build_stroke_geometry(one_glyph({{0, 1, 0, kRed, 0, 0.0f, 0, 0}}));
  ASSERT_TRUE(g);
  ASSERT_EQ(g->gradients.size(), 1u);
  EXPECT_EQ(g->gradients[0], (std::array<float, 4>{0, 0, 0, 0}));
}

TEST(StrokeGeometry, NothingDrawableBuildsNothing) {
  EXPECT_FALSE(build_stroke_geometry(one_glyph({{0, 1, 0, kClear, 0, 0.0f, 0, 0}})));
  EXPECT_FALSE(build_stroke_geometry(one_glyph({{0, 1, 0, kRed, 0, 0.0f, 0, 0}}, 0))) << "no curves";
  IconAtlas nameless = one_glyph({{0, 1, 0, kRed, 0, 0.0f, 0, 0}});
  // The path pair stays in place, so this shows that the number of glyphs is taken from the names.
  nameless.glyph_names.clear();
  EXPECT_FALSE(build_stroke_geometry(nameless));
}

// Ranges a file may carry that point past their sections: only what is there is emitted.
TEST(StrokeGeometry, OverrunningRangesAreCutToTheData) {
  // The atlas has four curves and two gradients. Starting at curve 2 and asking for 100 leaves
  // curves 2 and 3. Starting at 0xFFFFFFFF with a count of 2 would sum to 1 in 32 bits and look in
  // range, so the start itself has to be checked.
  const struct {
    const char* what;
    AtlasPath path;
    std::size_t records;
    std::int32_t curve_count;
    std::uint32_t gradient;
  } cases[] = {
      {"curves past the section are cut", {2, 100, 0, kRed, 0, 0.0f, 0, 0}, 1, 2, 0},
      {"a first curve past the section leaves no record", {4, 1, 0, kRed, 0, 0.0f, 0, 0}, 0, 0, 0},
      {"a huge first curve", {0xFFFFFFFFu, 2, 0, kRed, 0, 0.0f, 0, 0}, 0, 0, 0},
      {"a gradient past the gradients reads as the colour", {0, 1, 0, kRed, 0, 0.0f, 7, 0}, 1, 1, 0},
      {"a gradient that exists", {0, 1, 0, kRed, 0, 0.0f, 2, 0}, 1, 1, 2},
  };
  for (const auto& c : cases) {
    // A second glyph keeps the build alive when the first emits nothing.
    IconAtlas a = one_glyph({c.path, {0, 1, 0, kRed, 0, 0.0f, 0, 0}}, 4, 2);
    a.glyph_names = {"g", "keep"};
    // Pairs (0, 1) and (1, 1): the first glyph names only the path under test, the second only the
    // ordinary one.
    a.glyph_paths = {0, 1, 1, 1};
    const auto g = build_stroke_geometry(a);
    ASSERT_TRUE(g) << c.what;
    ASSERT_EQ(g->glyphs[0].path_count, static_cast<std::int32_t>(c.records)) << c.what;
    // With no records from the first glyph, paths[0] belongs to the second one, and the checks
    // below would test the wrong path.
    if (c.records == 0) continue;
    EXPECT_EQ(g->paths[0].curve_count, c.curve_count) << c.what;
    EXPECT_EQ(g->paths[0].gradient_id, c.gradient) << c.what;
    // A record with a gradient carries white in place of the path's colour. One whose gradient was
    // dropped keeps its red.
    EXPECT_EQ(g->paths[0].color, c.gradient ? (std::array<float, 4>{1, 1, 1, 1}) : (std::array<float, 4>{1, 0, 0, 1}))
        << c.what;
  }
}

TEST(StrokeGeometry, GlyphRangesAreSummedWithoutWrapping) {
  IconAtlas a = one_glyph({{0, 1, 0, kRed, 0, 0.0f, 0, 0}});
  a.glyph_names = {"wrap", "missing pair", "ok"};
  // The pairs are (0xFFFFFFFF, 2) and (0, 1), over a single path.
  a.glyph_paths = {0xFFFFFFFFu, 2, 0, 1};  // the third glyph has no pair at all
  const auto g = build_stroke_geometry(a);
  ASSERT_TRUE(g);
  ASSERT_EQ(g->glyphs.size(), 3u);
  EXPECT_EQ(g->glyphs[0].path_count, 0) << "first + count wraps to 1 in 32 bits";
  EXPECT_EQ(g->glyphs[1].path_count, 1);
  // A glyph without a pair still gets its entry, so glyph indices keep matching the names. It
  // starts at 1, the number of records emitted so far, and has none of its own.
  EXPECT_EQ(g->glyphs[2], (GlyphGpu{1, 0, 0, 0}));
}

// Glyph ranges may overlap; past the cap on the paths they name together the build refuses, so a
// small file cannot make it quadratic.
TEST(StrokeGeometry, OverlappingRangesPastTheCapBuildNothing) {
  IconAtlas a = one_glyph(std::vector<AtlasPath>(512, AtlasPath{0, 1, 0, kRed, 0, 0.0f, 0, 0}));
  // 512 glyphs naming 512 paths each make 262144 references, exactly the cap.
  a.glyph_names.assign(kStrokePathReferenceCap / 512, "g");
  a.glyph_paths.clear();
  // The huge count is cut to the 512 paths present before it is added up; taken as written, the
  // first glyph alone would pass the cap.
  for (std::size_t g = 0; g < a.glyph_names.size(); ++g) a.glyph_paths.insert(a.glyph_paths.end(), {0, 0xFFFFFFFFu});
  EXPECT_FALSE(stroke_reference_warning(a)) << "exactly the cap";
  EXPECT_TRUE(build_stroke_geometry(a));
  a.glyph_names.push_back("one more");
  // One reference to the last path brings the sum to 262145.
  a.glyph_paths.insert(a.glyph_paths.end(), {511, 1});
  EXPECT_EQ(stroke_reference_warning(a), "[SVG Stroke] atlas glyphs name 262145 paths, more than the cap of 262144; "
                                         "skipping (its icons/emoji will not render). 513 glyphs.");
  EXPECT_FALSE(build_stroke_geometry(a));
}

TEST(StrokeGeometry, LimitWarningsNameTheirFigures) {
  StrokeGeometry big;
  // Two floats fill one texel, so this is one point more than 2048 rows of 2048 hold and needs a
  // 2049th row.
  big.points.assign(2 * (2048u * 2048u + 1u), 0.0f);
  big.glyphs.resize(3);
  big.paths.resize(2);
  big.gradients.resize(1);
  EXPECT_EQ(stroke_limit_warning(big, true, {2048, 1u << 30}),
            "[SVG Stroke] atlas geometry exceeds the WebGL2 max texture dimension (2048); skipping (its icons/emoji "
            "will not render in compatibility mode). 3 glyphs.");
  big.points.resize(2 * 2048u * 2048u);
  EXPECT_FALSE(stroke_limit_warning(big, true, {2048, 1u << 30})) << "exactly 2048 rows fit";
  EXPECT_TRUE(stroke_limit_warning(big, true, {1024, 1u << 30})) << "below 2048 texels wide nothing fits";
  // The figures follow from the sizes: 8388608 floats of 4 bytes are 33554432, two paths of 48
  // bytes are 96, three glyphs of 16 are 48. The grid counts as a bare header, 8192 words or 32768
  // bytes, though none was built.
  EXPECT_EQ(stroke_limit_warning(big, false, {8192, 1000000}),
            "[SVG Stroke] atlas needs a 33554432-byte storage binding exceeding device limit 1000000; skipping (its "
            "icons/emoji will not render). 3 glyphs, byte sizes: grid=32768, curves=33554432, paths=96, glyphs=48, "
            "gradients=16");
  // A binding of exactly the limit is accepted.
  EXPECT_FALSE(stroke_limit_warning(big, false, {8192, 33554432}));
}

}  // namespace
}  // namespace tarvel::plugin_svg

namespace tarvel::plugin_svg {
namespace {

// A square from 0.25 to 0.75 as four straight quadratic curves.
StrokeGeometry square_geometry(float stroke_width, std::uint32_t fill_rule = 0) {
  StrokeGeometry g;
  // The first corner is repeated at the end so that the fourth curve closes the outline.
  const float c[5][2] = {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.75f, 0.75f}, {0.25f, 0.75f}, {0.25f, 0.25f}};
  for (int i = 0; i < 4; ++i) {
    // A middle control point halfway between the ends keeps the curve a straight line.
    const float mx = (c[i][0] + c[i + 1][0]) / 2, my = (c[i][1] + c[i + 1][1]) / 2;
    g.points.insert(g.points.end(), {c[i][0], c[i][1], mx, my, c[i + 1][0], c[i + 1][1]});
  }
  PathGpu path;
  path.curve_count = 4;
  path.stroke_width = stroke_width;
  path.fill_rule = fill_rule;
  g.paths = {path};
  // Both glyphs name the same path, so a grid can be built for index 0 or 1 with the same outline.
  g.glyphs = {{0, 1, 0, 0}, {0, 1, 0, 0}};
  return g;
}

// Reads one cell's list. The block opens with a start and a count for each cell, row by row, and
// the start is an offset from the block's first word.
std::vector<std::uint32_t> cell(const std::vector<std::uint32_t>& block, std::uint32_t column, std::uint32_t row) {
  const std::uint32_t i = row * kGridSize + column;
  const auto first = block.begin() + block[2 * i];
  return {first, first + block[2 * i + 1]};
}

// With 64 cells to a side, the square's edges fall at 0.25 * 64 = 16 and 0.75 * 64 = 48. Cell 32
// is well inside, cell 16 touches the left edge and cell 2 is clear of it. An entry is the path's
// index within the glyph, here 0, with the flag added where the fill covers the cell.
TEST(LazyGrid, CellsListThePathsThatReachThemAndMarkCellsInsideAFill) {
  const auto fill = build_glyph_grid(square_geometry(0.0f), 0).value();
  EXPECT_EQ(cell(fill, 32, 32), std::vector<std::uint32_t>{kGridSolidFillFlag}) << "wholly inside";
  EXPECT_EQ(cell(fill, 16, 32), std::vector<std::uint32_t>{0u}) << "on the edge: evaluated";
  EXPECT_TRUE(cell(fill, 2, 2).empty()) << "outside";
  EXPECT_EQ(fill[0], kGridHeaderWords) << "starts count from the block's first word";
  const auto stroke = build_glyph_grid(square_geometry(0.05f), 0).value();
  EXPECT_TRUE(cell(stroke, 32, 32).empty()) << "a stroke does not fill";
  EXPECT_EQ(cell(stroke, 48, 32), std::vector<std::uint32_t>{0u});
}

TEST(LazyGrid, OnlyBuiltGlyphsPointAtABlockAndAreMarkedAsUploaded) {
  const StrokeGeometry g = square_geometry(0.0f);
  // The first block stays empty throughout and stands for a glyph whose grid was never built.
  std::vector<std::vector<std::uint32_t>> blocks(3);
  std::vector<GlyphGpu> glyphs = {{0, 1, 0, 0}, {0, 1, 0, 0}, {0, 1, 0, 0}};
  EXPECT_EQ(assemble_grid(glyphs, blocks).words.size(), kGridHeaderWords) << "an empty header before any block";
  blocks[2] = build_glyph_grid(g, 1).value();
  blocks[1] = build_glyph_grid(g, 1).value();
  const auto a = assemble_grid(glyphs, blocks);
  EXPECT_EQ(a.glyphs[0], (GlyphGpu{0, 1, 0, 0})) << "never built: read by the all-paths loop";
  // Its block comes first and so starts at 0, the same start an unbuilt glyph has. Only the last
  // field tells the two apart.
  EXPECT_EQ(a.glyphs[1], (GlyphGpu{0, 1, 0, 1}));
  EXPECT_EQ(a.glyphs[2], (GlyphGpu{0, 1, std::int32_t(blocks[1].size()), 1}));
  EXPECT_EQ(a.words.size(), blocks[1].size() + blocks[2].size());
}

// The cap counts the curves of all the glyph's paths together; strokes keep the build cheap here.
TEST(LazyGrid, AGlyphOverTheCurveCapIsRefusedWithAnErrorNamingTheCap) {
  struct Case {
    std::int32_t first, second;
    bool built;
  };
  // The last case has a second path that is exactly at the cap alone; one more curve in the first
  // path makes 4097.
  for (const Case c : {Case{2048, 2048, true}, Case{2048, 2049, false}, Case{1, 4096, false}}) {
    StrokeGeometry g;
    // All control points coincide, so each curve shrinks to a dot and marks few cells.
    g.points.assign(6 * std::size_t(c.first + c.second), 0.5f);
    PathGpu a, b;
    a.curve_count = c.first, a.stroke_width = 0.01f;
    b.curve_start = c.first, b.curve_count = c.second, b.stroke_width = 0.01f;
    g.paths = {a, b};
    g.glyphs = {{0, 2, 0, 0}};
    const auto block = build_glyph_grid(g, 0);
    EXPECT_EQ(block.has_value(), c.built) << c.first << " + " << c.second;
    if (!block) {
      EXPECT_EQ(block.error(), "[SVG Stroke] glyph 0 has " + std::to_string(c.first + c.second) +
                                   " curves, more than the grid build cap of 4096; drawn without a grid");
    }
  }
}

// The cell-by-cell build, as written first: every cell is tested against every flattened segment.
std::vector<std::uint32_t> grid_cell_by_cell(const StrokeGeometry& g, const GlyphGpu& glyph) {
  struct P {
    float x, y;
  };
  // The point of a quadratic curve at t, with weights u * u, 2 * u * t and t * t for the three
  // control points.
  const auto at = [](P p0, P p1, P p2, float t) {
    const float u = 1.0f - t;
    return P{u * u * p0.x + 2 * u * t * p1.x + t * t * p2.x, u * u * p0.y + 2 * u * t * p1.y + t * t * p2.y};
  };
  // Winding added by segment a to b for a ray from p towards +x: 1 where it crosses with y rising,
  // -1 with y falling. An end exactly on the ray counts with the lower side, so a corner shared by
  // two segments is not counted twice. From (0.5, 0.5), the segment (0.75, 0.25) to (0.75, 0.75)
  // has det 0.125 and adds 1.
  const auto crossing = [](P p, P a, P b) {
    const float qx = a.x - p.x, qy = a.y - p.y, rx = b.x - p.x, ry = b.y - p.y, det = qx * ry - qy * rx;
    if (qy <= 0.0f) return (ry > 0.0f && det > 0.0f) ? 1 : 0;
    return (ry <= 0.0f && det < 0.0f) ? -1 : 0;
  };
  // Clamping comes before the conversion because turning an out-of-range float or a NaN into an
  // int is undefined. A value off the grid lands in the border cell: 1.2 gives 76, then 63.
  const auto cell_of = [](float v) {
    return std::isnan(v) ? 0 : int(std::clamp(std::floor(v * 64.0f), 0.0f, 63.0f));
  };
  std::vector<std::vector<std::uint32_t>> cells(4096);
  for (std::int32_t o = 0; o < glyph.path_count; ++o) {
    const PathGpu& path = g.paths[std::size_t(glyph.path_start + o)];
    // A fill is padded by 1/96, two thirds of a cell. A stroke of 0.05 is padded by 0.025 + 1/96,
    // a little over two cells.
    const float pad = path.stroke_width > 0.0f ? path.stroke_width / 2.0f + 1.0f / 96.0f : 1.0f / 96.0f;
    // Marks are kept per path, so a path enters a cell once however many of its segments come
    // near.
    std::vector<bool> marked(4096, false);
    std::vector<std::array<P, 9>> flat;
    for (std::int32_t c = 0; c < path.curve_count; ++c) {
      const std::size_t k = 6 * std::size_t(path.curve_start + c);
      const P p0{g.points[k], g.points[k + 1]}, p1{g.points[k + 2], g.points[k + 3]}, p2{g.points[k + 4], g.points[k + 5]};
      std::array<P, 9> f;
      for (int i = 0; i <= 8; ++i) f[i] = at(p0, p1, p2, float(i) / 8.0f);
      // Marks the padded bounding box of each segment, which for a slanted one takes in more cells
      // than it really crosses.
      for (int i = 0; i < 8; ++i)
        for (int r = cell_of(std::min(f[i].y, f[i + 1].y) - pad); r <= cell_of(std::max(f[i].y, f[i + 1].y) + pad); ++r)
          for (int x = cell_of(std::min(f[i].x, f[i + 1].x) - pad); x <= cell_of(std::max(f[i].x, f[i + 1].x) + pad); ++x)
            marked[std::size_t(r * 64 + x)] = true;
      flat.push_back(f);
    }
    for (std::uint32_t cell = 0; cell < 4096; ++cell) {
      if (marked[cell]) {
        cells[cell].push_back(std::uint32_t(o));
        continue;
      }
      if (path.stroke_width > 0.0f) continue;
      // No padded segment box reaches an unmarked cell, so its centre can answer for the whole
      // cell.
      const P centre{(float(cell % 64) + 0.5f) / 64.0f, (float(cell / 64) + 0.5f) / 64.0f};
      int w = 0;
      for (const auto& f : flat)
        for (int i = 0; i < 8; ++i) w += crossing(centre, f[i], f[i + 1]);
      // Rule 1 is even-odd, the others non-zero: a winding of 2 leaves the cell empty under the
      // first and solid under the second.
      if (path.fill_rule == 1 ? (std::abs(w) % 2) == 1 : w != 0) cells[cell].push_back(std::uint32_t(o) | kGridSolidFillFlag);
    }
  }
  std::vector<std::uint32_t> block(kGridHeaderWords, 0u);
  for (std::uint32_t cell = 0; cell < 4096; ++cell) {
    // The start must be taken before the entries are appended. Cell 0 starts at 8192, right after
    // the header, and an empty cell has the same start as the next one.
    block[2 * cell] = std::uint32_t(block.size());
    block[2 * cell + 1] = std::uint32_t(cells[cell].size());
    block.insert(block.end(), cells[cell].begin(), cells[cell].end());
  }
  return block;
}

// The row-by-row build gives the cell-by-cell one's block word for word: random glyphs of fills
// (both rules) and strokes, curves reaching past the grid and back, closed and open.
TEST(LazyGrid, RowByRowBuildMatchesTheCellByCellOne) {
  // The fixed seed repeats the same glyphs from run to run, so a failing round can be run again.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coordinate(-0.2f, 1.2f);
  for (int round = 0; round < 40; ++round) {
    StrokeGeometry g;
    const int paths = 1 + round % 4;
    for (int p = 0; p < paths; ++p) {
      PathGpu path;
      // Must be read before this path's curves are added, since it is the number of curves stored
      // so far.
      path.curve_start = std::int32_t(g.points.size() / 6);
      path.curve_count = 1 + int(random() % 24);
      path.fill_rule = random() % 2;
      // About a third of the paths draw a width from 0, 0.02, 0.04 and 0.06; a 0 makes that one a
      // fill as well.
      path.stroke_width = random() % 3 == 0 ? 0.02f * float(random() % 4) : 0.0f;
      float x = coordinate(random), y = coordinate(random);
      const float x0 = x, y0 = y;
      for (int c = 0; c < path.curve_count; ++c) {
        const bool last = c + 1 == path.curve_count && round % 2 == 0;  // closed on even rounds
        const float ex = last ? x0 : coordinate(random), ey = last ? y0 : coordinate(random);
        g.points.insert(g.points.end(), {x, y, coordinate(random), coordinate(random), ex, ey});
        x = ex, y = ey;
      }
      g.paths.push_back(path);
    }
    g.glyphs = {{0, paths, 0, 0}};
    // Equality covers starts, counts, flags and the order of entries, so paths must be listed in
    // rising index in both builds.
    EXPECT_EQ(build_glyph_grid(g, 0).value(), grid_cell_by_cell(g, g.glyphs[0])) << "round " << round;
  }
}

// Fills that cover the whole grid list themselves in all 4096 cells: 64 of them reach the entry
// cap exactly, one more is refused.
TEST(LazyGrid, AGlyphPastTheEntryCapIsRefusedWithAnErrorNamingTheCap) {
  for (const std::int32_t paths : {64, 65}) {
    StrokeGeometry g;
    // The outline lies wholly off the grid. Clamping puts it in the border cells as plain entries,
    // and the winding at the centres flags the inner ones, so one path adds 4096 entries.
    const float c[5][2] = {{-1, -1}, {2, -1}, {2, 2}, {-1, 2}, {-1, -1}};
    for (int i = 0; i < 4; ++i)
      g.points.insert(g.points.end(), {c[i][0], c[i][1], c[i][0], c[i][1], c[i + 1][0], c[i + 1][1]});
    PathGpu fill;
    fill.curve_count = 4;
    // The copies share the same four curves. Even 65 of them count 260 curves, far below the curve
    // cap, so only the entry cap can refuse the glyph.
    g.paths.assign(std::size_t(paths), fill);
    g.glyphs = {{0, paths, 0, 0}};
    const auto block = build_glyph_grid(g, 0);
    if (paths == 64) {
      ASSERT_TRUE(block) << block.error();
      EXPECT_EQ(block->size(), kGridHeaderWords + kGridBuildEntryCap);
    } else {
      ASSERT_FALSE(block);
      EXPECT_EQ(block.error(), "[SVG Stroke] glyph 0 lists more than 262144 grid entries; drawn without a grid");
    }
  }
}

TEST(LazyGrid, LimitWarningsNameTheirFigures) {
  // The size is given in words and checked in bytes: 100 words are 400.
  EXPECT_EQ(grid_limit_warning(100, false, {8192, 399}), "[SVG Stroke] lazy grid exceeds storage limit (400 > 399); skipping update");
  EXPECT_FALSE(grid_limit_warning(100, false, {8192, 400}));
  // A texel holds one word here, so one word past 2048 * 2048 needs a 2049th row.
  EXPECT_EQ(grid_limit_warning(2048u * 2048u + 1u, true, {2048, 1u << 30}),
            "[SVG Stroke] lazy grid exceeds WebGL2 texture dim (2048); skipping update");
}

}  // namespace
}  // namespace tarvel::plugin_svg
