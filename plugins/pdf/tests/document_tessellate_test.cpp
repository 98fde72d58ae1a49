// Quadratic curves for the glyph pass, triangle meshes for the mesh pass, fill areas, and
// glyph outlines with their per-thread cache.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tarvel/plugins/pdf/document/glyph_outline.hpp"
#include "tarvel/plugins/pdf/document/tessellate.hpp"

namespace {

using namespace tarvel::plugin_pdf;

// A path that gives no curves at all counts as 0, so callers can compare counts without checking
// for a value first.
std::size_t curve_count(const std::string& d) {
  const auto c = path_to_quad_curves(d);
  return c ? c->first.size() : 0;
}

// A point is inside when it lies on the same side of all three edges; both signs are accepted
// because triangles may wind either way. Points on an edge count as covered. Offsets are ignored,
// so this suits plain fills and not strokes. Writing i + 2 < size() keeps an empty mesh from
// wrapping the unsigned arithmetic.
bool covers(const std::vector<MeshVertex>& mesh, float x, float y) {
  for (std::size_t i = 0; i + 2 < mesh.size(); i += 3) {
    const auto &a = mesh[i].local, &b = mesh[i + 1].local, &c = mesh[i + 2].local;
    auto side = [&](Point p, Point q) { return (q.x - p.x) * (y - p.y) - (q.y - p.y) * (x - p.x); };
    const float s0 = side(a, b), s1 = side(b, c), s2 = side(c, a);
    if ((s0 >= 0 && s1 >= 0 && s2 >= 0) || (s0 <= 0 && s1 <= 0 && s2 <= 0)) return true;
  }
  return false;
}

// Tells tessellated fills, whose vertices sit at their final place, from bars and strokes, which
// are pushed out from a centre line.
bool all_offsets_zero(const std::vector<MeshVertex>& mesh) {
  for (const auto& v : mesh)
    if (v.offset.x != 0 || v.offset.y != 0) return false;
  return true;
}

TEST(PathQuadCurves, CubicsSplitByFlatnessAndEverySubpathCloses) {
  // Controls at the thirds of the chord: one quadratic, plus the closing line.
  const auto flat = path_to_quad_curves("M0 0 C10 0 20 0 30 0");
  ASSERT_TRUE(flat);
  ASSERT_EQ(flat->first.size(), 2u);
  // The single control point is (3 * (10 + 20) - 0 - 30) / 4 = 15 on the x axis, which reproduces
  // this cubic exactly.
  EXPECT_EQ(flat->first[0], (QuadCurve{{0, 0}, {15, 0}, {30, 0}}));
  const std::size_t curved = curve_count("M0 0 C100 100 -100 100 0 0");
  EXPECT_GT(curved, 1u);
  EXPECT_LE(curved, 32u);
  // With or without Z the triangle has three curves, because an open subpath gains its closing
  // line. Two open triangles therefore give six.
  EXPECT_EQ(curve_count("M0 0 L10 0 L5 8 Z"), 3u);
  EXPECT_EQ(curve_count("M0 0 L10 0 L5 8"), 3u);
  EXPECT_EQ(curve_count("M0 0 L10 0 L5 8 M20 20 L30 20 L25 28"), 6u);
  EXPECT_EQ(curve_count(""), 0u);
  EXPECT_EQ(curve_count("M5 5"), 0u);
  // The box is taken from the control points. This curve itself rises only to y = -5, but the
  // bounds reach the control at -10.
  const auto bounds = path_to_quad_curves("M0 0 Q5 -10 10 0")->second;
  EXPECT_EQ(bounds, (Bounds{0, -10, 10, 0}));
}

TEST(PathMesh, AThinBarIsSixVerticesOfACentreLineWithOffsets) {
  // The bar's centre line at y = 0.5 maps to 0.5 * 3 + 20 = 21.5, and its ends at 0 and 100 map to
  // x = 10 and 210. Half the thickness, 0.5, grows to an offset of 1.5 with the vertical scale.
  // Adding local and offset gives the bar's real edge.
  const Affine t{2, 0, 0, 3, 10, 20};
  const auto mesh = tessellate_svg_path("M0 0 L100 0 L100 1 L0 1 Z", t, Rgba{1, 0, 0, 1}, std::nullopt);
  ASSERT_EQ(mesh.size(), 6u);
  for (const auto& v : mesh) {
    EXPECT_FLOAT_EQ(v.local.y, 21.5f);
    EXPECT_TRUE(v.local.x == 10 || v.local.x == 210) << v.local.x;
    EXPECT_FLOAT_EQ(v.offset.x, 0);
    EXPECT_FLOAT_EQ(std::abs(v.offset.y), 1.5f);
    EXPECT_EQ(v.color, (std::array<float, 4>{1, 0, 0, 1}));
  }
}

TEST(PathMesh, WiderOrIrregularRectanglesAreTessellated) {
  // The first shape is too thick for the centre line form, and the second is thin but has a
  // slanted end at (5, 1), so it is no rectangle.
  for (const char* d : {"M0 0 L100 0 L100 3 L0 3 Z", "M0 0 L100 0 L100 1 L5 1 Z"}) {
    const auto mesh = tessellate_svg_path(d, {}, Rgba{0, 0, 0, 1}, std::nullopt);
    EXPECT_FALSE(mesh.empty()) << d;
    EXPECT_TRUE(all_offsets_zero(mesh)) << d;
    EXPECT_EQ(mesh.size() % 3, 0u);
  }
}

TEST(PathMesh, InvisibleOrZeroWidthStrokesAddNothing) {
  const char* square = "M0 0 L10 0 L10 10 L0 10 Z";
  const auto fill = tessellate_svg_path(square, {}, Rgba{0, 0, 0, 1}, std::nullopt);
  ASSERT_FALSE(fill.empty());
  // Comparing sizes with the fill alone shows that neither a zero width nor an alpha of 0.001 adds
  // a vertex. The same alpha on a fill leaves the mesh empty.
  EXPECT_EQ(tessellate_svg_path(square, {}, Rgba{0, 0, 0, 1}, StrokeSpec{{0, 0, 0, 1}, 0}).size(), fill.size());
  EXPECT_EQ(tessellate_svg_path(square, {}, Rgba{0, 0, 0, 1}, StrokeSpec{{0, 0, 0, 0.001f}, 2}).size(), fill.size());
  EXPECT_TRUE(tessellate_svg_path(square, {}, Rgba{0, 0, 0, 0.001f}, std::nullopt).empty());
  const auto both = tessellate_svg_path(square, {}, Rgba{0, 0, 0, 1}, StrokeSpec{{1, 0, 0, 1}, 2});
  ASSERT_GT(both.size(), fill.size());
  for (std::size_t i = 0; i < both.size(); ++i)
    EXPECT_EQ(both[i].color[0], i < fill.size() ? 0.0f : 1.0f) << "fill first, stroke after";
}

TEST(PathMesh, EvenOddLeavesAHoleWhereSameDirectionSubpathsOverlap) {
  const char* d = "M0 0 L10 0 L10 10 L0 10 Z M5 5 L15 5 L15 15 L5 15 Z";
  const auto mesh = tessellate_svg_path(d, {}, Rgba{0, 0, 0, 1}, std::nullopt);
  // The point (7, 7) lies in both squares, so it is crossed twice and stays open; a nonzero rule
  // would fill it because both wind the same way.
  EXPECT_TRUE(covers(mesh, 2, 2));
  EXPECT_TRUE(covers(mesh, 12, 12));
  EXPECT_FALSE(covers(mesh, 7, 7));
  const auto path = segments_to_path(parse_svg_path_data(d));
  // Each square has area 100 and they share 25. The flag false selects even-odd, which removes the
  // shared part from both: 200 - 50 = 150. The flag true selects nonzero, which counts it once:
  // 200 - 25 = 175.
  EXPECT_NEAR(path_fill_area(path, false), 150, 0.01);
  EXPECT_NEAR(path_fill_area(path, true), 175, 0.01);
}

TEST(PathMesh, StrokesCarryCentreLinesMiterJoinsAndButtCaps) {
  const Affine t{2, 0, 0, 2, 0, 0};
  const auto line = tessellate_svg_path("M0 0 L10 0", t, std::nullopt, StrokeSpec{{0, 0, 0, 1}, 2});
  ASSERT_EQ(line.size(), 6u);  // butt caps add nothing
  for (const auto& v : line) {
    EXPECT_FLOAT_EQ(v.local.y, 0);
    EXPECT_FLOAT_EQ(std::abs(v.offset.y), 2);  // half width 1, scaled by 2
  }
  // A right-angle corner reaches the miter tip; a hairpin turn is beyond the limit of 4.
  auto reaches = [](const std::vector<MeshVertex>& mesh, float x, float y) {
    for (const auto& v : mesh)
      if (std::abs(v.local.x + v.offset.x - x) < 1e-4 && std::abs(v.local.y + v.offset.y - y) < 1e-4) return true;
    return false;
  };
  const auto corner = tessellate_svg_path("M0 0 L10 0 L10 10", {}, std::nullopt, StrokeSpec{{0, 0, 0, 1}, 2});
  // With a half width of 1, the outer edges of the two sides meet at (11, -1).
  EXPECT_TRUE(reaches(corner, 11, -1));
  const auto hairpin = tessellate_svg_path("M0 0 L10 0 L0 1", {}, std::nullopt, StrokeSpec{{0, 0, 0, 1}, 2});
  // A full miter on so sharp a turn would stick out far. The limit of 4 times the half width of 1
  // bounds each offset at 4, with a little room for rounding.
  for (const auto& v : hairpin) EXPECT_LE(std::hypot(v.offset.x, v.offset.y), 4.0001f);
  // A closed square joins its last side to its first.
  const auto square = tessellate_svg_path("M0 0 L10 0 L10 10 L0 10 Z", {}, std::nullopt, StrokeSpec{{0, 0, 0, 1}, 2});
  // The outer tip at the start corner exists only if the closing side is joined to the first side.
  EXPECT_TRUE(reaches(square, -1, -1));
}

TEST(PathMesh, FinishContourDropsContoursOfFewerThanThreePoints) {
  std::vector<Contour> contours;
  Contour two{{0, 0}, {1, 1}};
  // The contour is emptied whether it was kept or dropped, so a caller can go on filling the same
  // one.
  finish_contour(two, contours);
  EXPECT_TRUE(contours.empty());
  EXPECT_TRUE(two.empty());
  Contour three{{0, 0}, {1, 1}, {1, 0}};
  finish_contour(three, contours);
  EXPECT_EQ(contours.size(), 1u);
  EXPECT_TRUE(three.empty());
}

struct OutlineCase {
  const char* name;
  std::string d;
  // Says whether the subpaths are expected to be replaced by their union; curves is the number of
  // segments in the result either way.
  bool merged;
  std::size_t curves;
};

class GlyphOutlines : public testing::TestWithParam<OutlineCase> {};

TEST_P(GlyphOutlines, OverlappingSubpathsAreMergedIntoStraightSegments) {
  // Starts from an empty cache, so the outline is worked out here and not taken from an earlier
  // test.
  clear_glyph_outline_cache();
  const auto& c = GetParam();
  const auto outline = glyph_outline_from_path(c.d);
  ASSERT_TRUE(outline) << c.name;
  const auto& curves = outline->first->curves;
  EXPECT_EQ(curves.size(), c.curves) << c.name;
  EXPECT_EQ(outline->second, outline->first->bounds);
  if (c.merged) {
    // A merged outline stores each straight side as a quadratic whose control point equals its end
    // point. Outlines left alone must match the plain conversion curve for curve, which keeps the
    // round sides of the O.
    for (const auto& q : curves) EXPECT_EQ(q.p1, q.p2) << c.name;
  } else {
    EXPECT_EQ(curves, path_to_quad_curves(c.d)->first) << c.name;
  }
}

// The choice follows from the even-odd and nonzero fill areas, which differ where subpaths of one
// direction overlap. The two squares give 150 against 175 and are merged into 8 sides. The small
// inner square covers 0.05 of 100, a share of 0.0005, and stays as 4 + 4 curves. The larger one
// covers 0.2, a share of 0.002, and is merged away, leaving the outer 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, GlyphOutlines,
    testing::Values(
        // Two same-direction squares overlapping by a quarter: one octagon-like contour.
        OutlineCase{"overlap", "M0 0 L10 0 L10 10 L0 10 Z M5 5 L15 5 L15 15 L5 15 Z", true, 8},
        // The letter O: a counter of opposite direction, equal areas.
        OutlineCase{"O", "M0 5 Q0 0 5 0 Q10 0 10 5 Q10 10 5 10 Q0 10 0 5 Z M3 5 L5 7 L7 5 L5 3 Z", false, 8},
        // Areas 100 and 99.95: within the tolerance of a thousandth.
        OutlineCase{"small inner", "M0 0 L10 0 L10 10 L0 10 Z M1 1 L1.1 1 L1.1 1.5 L1 1.5 Z", false, 8},
        // Areas 100 and 99.8: merged, the inner square vanishes in the union.
        OutlineCase{"larger inner", "M0 0 L10 0 L10 10 L0 10 Z M1 1 L1.4 1 L1.4 1.5 L1 1.5 Z", true, 4}));

TEST(GlyphOutlineCache, SharesOutlinesAndEvictsFirstInFirstOut) {
  clear_glyph_outline_cache();
  auto square = [](int i) { return "M0 0 L" + std::to_string(i + 1) + " 0 L1 1 Z"; };
  const auto first = glyph_outline_from_path(square(0));
  ASSERT_TRUE(first);
  EXPECT_EQ(glyph_outline_from_path(square(0))->first, first->first);  // a hit shares the outline
  EXPECT_FALSE(glyph_outline_from_path(""));
  // Fills the cache exactly: square(0), the empty text and capacity - 2 further squares. Each i
  // gives a different text and so an entry of its own.
  for (int i = 1; i < int(kGlyphOutlineCacheCapacity) - 1; ++i) ASSERT_TRUE(glyph_outline_from_path(square(i)));
  // The cache is full (the empty text's absence is one entry); the next text evicts the
  // first, although it was hit.
  EXPECT_EQ(glyph_outline_from_path(square(0))->first, first->first);
  ASSERT_TRUE(glyph_outline_from_path(square(5000)));
  // The repeated hits on square(0) did not renew its place, so the one new text pushed it out and
  // the outline is built afresh.
  EXPECT_NE(glyph_outline_from_path(square(0))->first, first->first);
}

}  // namespace
