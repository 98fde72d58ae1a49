// Transform lists, path data, clip quads and the tessellator's subpaths of page SVGs.
#include <gtest/gtest.h>

#include <charconv>
#include <string>
#include <vector>

#include "tarvel/plugins/pdf/document/path_data.hpp"
#include "tarvel/plugins/pdf/document/tessellate.hpp"

namespace {

using namespace tarvel::plugin_pdf;

struct TransformCase {
  std::string text;
  Affine want;
};

class SvgTransformList : public testing::TestWithParam<TransformCase> {};

TEST_P(SvgTransformList, ComposesItsItemsLeftToRight) {
  const auto got = parse_svg_transform(GetParam().text);
  const auto& w = GetParam().want;
  // Compared with a tolerance because a quarter turn computed from sine and cosine need not give
  // an exact 0.
  for (auto [g, e] : {std::pair{got.a, w.a}, {got.b, w.b}, {got.c, w.c}, {got.d, w.d}, {got.e, w.e}, {got.f, w.f}})
    EXPECT_NEAR(g, e, 1e-9) << GetParam().text;
}

// An empty want is the identity. An item with too few numbers or no closing bracket is dropped,
// and the others still apply. In "translate(1, 2) scale(2)" the offset stays (1, 2) because the
// scale acts first on a point. A rotation needs both centre numbers to use them: about (10, 10),
// the origin goes to (-10, -10), turns to (10, -10) and returns to (20, 0). Pieces that are no
// number vanish, so "translate(x 7)" moves x by 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, SvgTransformList,
    testing::Values(TransformCase{"translate(10)", {1, 0, 0, 1, 10, 0}}, TransformCase{"scale(2)", {2, 0, 0, 2, 0, 0}},
                    TransformCase{"scale(2, 3)", {2, 0, 0, 3, 0, 0}},
                    TransformCase{"translate(1, 2) scale(2)", {2, 0, 0, 2, 1, 2}},
                    TransformCase{"rotate(90, 10)", {0, 1, -1, 0, 0, 0}},
                    TransformCase{"rotate(90, 10, 10)", {0, 1, -1, 0, 20, 0}},
                    TransformCase{"matrix(1 2 3 4 5)", {}},
                    TransformCase{"matrix(1 2 3 4 5) translate(3)", {1, 0, 0, 1, 3, 0}},
                    TransformCase{"matrix(1,2,3,4,5,6)", {1, 2, 3, 4, 5, 6}},
                    TransformCase{"translate(5) scale(2", {1, 0, 0, 1, 5, 0}},
                    TransformCase{"Translate(10)", {}}, TransformCase{"skewX(45)", {1, 0, 1, 1, 0, 0}},
                    TransformCase{"", {}}, TransformCase{"translate(x 7)", {1, 0, 0, 1, 7, 0}},
                    // Pieces that are no short decimal: dropped or read by the standard parser.
                    TransformCase{"translate(1.2.3, +.5)", {1, 0, 0, 1, 0.5, 0}},
                    TransformCase{"translate(--1 -.25e1)", {1, 0, 0, 1, -2.5, 0}},
                    TransformCase{"translate(\t3,,\n4)", {1, 0, 0, 1, 3, 4}},
                    TransformCase{"translate(1234567890123456 7x 8)", {1, 0, 0, 1, 1234567890123456.0, 8}}));

TEST(SvgTransformList, NumbersReadExactlyAsTheStandardParserReadsThem) {
  // Short decimals take a fast path; every one must round as from_chars rounds it.
  std::uint64_t state = 12345;
  // A linear congruential generator with a fixed start, so each run tests the same texts. Callers
  // shift down to the high bits because the low bits of such a generator repeat after short
  // periods.
  auto next = [&] { return state = state * 6364136223846793005u + 1442695040888963407u; };
  for (int i = 0; i < 20000; ++i) {
    const int digits = int(next() >> 60) % 15 + 1;
    std::string text;
    for (int d = 0; d < digits; ++d) text += char('0' + (next() >> 59) % 10);
    // Ranges from 0 to digits + 1. Zero puts the point in front, as in ".123", and digits + 1
    // leaves the number without one.
    const int point = int(next() >> 58) % (digits + 2);
    if (point <= digits) text.insert(std::size_t(point), ".");
    // The ten added zeros lengthen the text well beyond short decimals, up to 25 digits, so longer
    // numbers are compared as well.
    for (const std::string& t : {text, "-" + text, text + "0000000000"}) {
      double want = 0;
      std::from_chars(t.data(), t.data() + t.size(), want);
      // The comparison is exact, since a difference in the last bit is what this test looks for.
      ASSERT_EQ(parse_svg_transform("translate(" + t + ")").e, want) << t;
    }
  }
}

struct PathCase {
  std::string text;
  std::vector<PathSegment> want;
};

class SvgPathData : public testing::TestWithParam<PathCase> {};

TEST_P(SvgPathData, ParsesToAbsoluteSegmentsUpToTheFirstProblem) {
  EXPECT_EQ(parse_svg_path_data(GetParam().text), GetParam().want) << GetParam().text;
}

// Further pairs after M become lines. An arc is replaced by a straight line to its end. T mirrors
// the last control: (5, 5) about (10, 0) is (15, -5). S does the same after a curve, (2, 2) about
// (3, 0) giving (4, -2), and otherwise starts from the current point. A second point in a number
// begins the next one, so "1.5.5" is 1.5 and 0.5. An incomplete or unknown command ends the parse
// and keeps what came before.
INSTANTIATE_TEST_SUITE_P(
    Cases, SvgPathData,
    testing::Values(
        PathCase{"M10 10 20 20", {MoveTo{{10, 10}}, LineTo{{20, 20}}}},
        PathCase{"m10 10 l5 5", {MoveTo{{10, 10}}, LineTo{{15, 15}}}},
        PathCase{"M0 0 A5 5 0 0 1 10 0", {MoveTo{{0, 0}}, LineTo{{10, 0}}}},
        PathCase{"M0 0 L10", {MoveTo{{0, 0}}}},
        PathCase{"M0 0 Q5 5 10 0 T20 0", {MoveTo{{0, 0}}, QuadTo{{5, 5}, {10, 0}}, QuadTo{{15, -5}, {20, 0}}}},
        PathCase{"M0 0 S10 10 20 0", {MoveTo{{0, 0}}, CubicTo{{0, 0}, {10, 10}, {20, 0}}}},
        PathCase{"M0 0 C1 1 2 2 3 0 S5 5 6 0",
                 {MoveTo{{0, 0}}, CubicTo{{1, 1}, {2, 2}, {3, 0}}, CubicTo{{4, -2}, {5, 5}, {6, 0}}}},
        PathCase{"M0 0 L5 0 L5 5 Z L9 9", {MoveTo{{0, 0}}, LineTo{{5, 0}}, LineTo{{5, 5}}, Close{}, LineTo{{9, 9}}}},
        PathCase{"M1.5.5", {MoveTo{{1.5f, 0.5f}}}},
        PathCase{"M0,0h10v5H0", {MoveTo{{0, 0}}, LineTo{{10, 0}}, LineTo{{10, 5}}, LineTo{{0, 5}}}},
        PathCase{"M-1e1+2", {MoveTo{{-10, 2}}}},
        PathCase{"10 10 L5 5", {}},
        PathCase{"M0 0 Z 5 5", {MoveTo{{0, 0}}, Close{}}},
        PathCase{"M0 0 X 5 5", {MoveTo{{0, 0}}}},
        PathCase{"", {}}));

TEST(SvgPathData, SegmentsAfterACloseWithoutAMoveAreDroppedFromTheTessellatorPath) {
  // The parser itself keeps the line after Z, and the conversion drops it because no subpath is
  // open. The closing side is held in the closed flag, so two segments remain for the three sides.
  const auto path = segments_to_path(parse_svg_path_data("M0 0 L5 0 L5 5 Z L9 9"));
  ASSERT_EQ(path.subpaths.size(), 1u);
  EXPECT_TRUE(path.subpaths[0].closed);
  EXPECT_EQ(path.subpaths[0].segments.size(), 2u);
}

TEST(SvgPathData, ACoordinateOutOfRangeMakesThePathUnusable) {
  // A number too small to represent still counts as finite, while one too large does not. The last
  // check passes a visible fill and a visible stroke, so its empty mesh can be due only to the
  // coordinate.
  EXPECT_TRUE(path_segments_finite(parse_svg_path_data("M0 0 L10 1e-999")));
  EXPECT_FALSE(path_segments_finite(parse_svg_path_data("M0 0 L10 1e999")));
  EXPECT_FALSE(path_to_quad_curves("M0 0 L10 0 L1e999 5 Z"));
  EXPECT_TRUE(tessellate_svg_path("M0 0 L10 0 L1e999 5 Z", {}, Rgba{0, 0, 0, 1}, StrokeSpec{{0, 0, 0, 1}, 1}).empty());
}

TEST(SvgClipQuad, TakesTheFirstFourDistinctCornersInPageSpace) {
  // The transform is applied to the corners, which moves each x by 5. The last point repeats the
  // first and is not a fifth corner.
  const auto quad = clip_quad_from_path("M0 0 L10 0 L10 10 L0 10 L0 0", Affine::translate(5, 0));
  ASSERT_TRUE(quad);
  EXPECT_EQ(*quad, (ClipQuad{Point{5, 0}, {15, 0}, {15, 10}, {5, 10}}));
  // The doubled start counts once, and the end of the curve, (3, 3), is no corner. Below, a
  // triangle has three distinct corners and so gives no quad.
  const auto repeated = clip_quad_from_path("M0 0 L0 0 L10 0 C1 1 2 2 3 3 L10 10 L0 10", {});
  ASSERT_TRUE(repeated);
  EXPECT_EQ(*repeated, (ClipQuad{Point{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
  EXPECT_FALSE(clip_quad_from_path("M0 0 L10 0 L10 10 Z", {}));
}

}  // namespace
