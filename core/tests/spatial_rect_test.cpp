/*
 * Pins down the rectangle helpers with small hand-worked bounds: centre and size, scaling and
 * moving, the box around a rotated rectangle, and overlap. The table tests run each row through
 * one function and attach the row's label to the expectation, so a failing row names itself.
 * Bounds from the scaling and rotating tables are compared with a tolerance, while centre, size
 * and overlap must match exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "tarvel/core/spatial/rect.hpp"

namespace {

using tarvel::core::Rect;
using tarvel::core::Vec2;

// The tolerance is needed because the cosine of a float quarter turn is a tiny non-zero number, so
// rotated edges miss whole values slightly.
void expect_rect_near(const Rect& got, const Rect& want, const char* what) {
  constexpr float eps = 1e-4f;
  EXPECT_NEAR(got.min_x, want.min_x, eps) << what;
  EXPECT_NEAR(got.min_y, want.min_y, eps) << what;
  EXPECT_NEAR(got.max_x, want.max_x, eps) << what;
  EXPECT_NEAR(got.max_y, want.max_y, eps) << what;
}

TEST(RectHelpers, CenterAndSize) {
  const Rect r{-2, 4, 6, 10};
  EXPECT_EQ(tarvel::core::bounds_center(r), (Vec2{2, 7}));
  EXPECT_EQ(tarvel::core::bounds_size(r), (Vec2{8, 6}));
}

TEST(RectHelpers, ScaleTranslate) {
  struct Case {
    const char* what;
    Rect in;
    float dx, dy, sx, sy;
    Rect want;
  };
  const Case cases[] = {
      {"identity", {0, 0, 10, 4}, 0, 0, 1, 1, {0, 0, 10, 4}},
      {"scale then move", {1, 2, 3, 4}, 10, 20, 2, 3, {12, 26, 16, 32}},
      {"mirrored x keeps min below max", {0, 0, 10, 4}, 0, 0, -1, 1, {-10, 0, 0, 4}},
      {"mirrored both and moved", {1, 1, 2, 3}, 5, 5, -2, -1, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    expect_rect_near(tarvel::core::bounds_scale_translate(c.in, c.dx, c.dy, c.sx, c.sy), c.want, c.what);
  }
}

// The turn is about the centre of the scaled and moved rectangle. In the last row {0,0,5,1}
// doubles to 10 by 2 and moves to {10,10,20,12}; the centre (15,11) stays and the half extents 5
// and 1 swap, giving {14,6,16,16}.
TEST(RectHelpers, TransformedRectBounds) {
  struct Case {
    const char* what;
    Rect local;
    float x, y, sx, sy, rotation;
    Rect want;
  };
  const float half_pi = std::numbers::pi_v<float> / 2;
  // Half the diagonal of the 10 by 10 square, about 7.07: how far its corners reach along each
  // axis after an eighth turn.
  const float s45 = 5.0f * std::sqrt(2.0f);
  const Case cases[] = {
      {"plain move", {0, 0, 10, 2}, 3, 4, 1, 1, 0, {3, 4, 13, 6}},
      {"rotation below threshold is ignored", {0, 0, 10, 2}, 0, 0, 1, 1, 0.0009f, {0, 0, 10, 2}},
      {"quarter turn swaps the extents about the centre", {0, 0, 10, 2}, 0, 0, 1, 1, half_pi, {4, -4, 6, 6}},
      {"negative quarter turn", {0, 0, 10, 2}, 0, 0, 1, 1, -half_pi, {4, -4, 6, 6}},
      {"eighth turn of a square", {-5, -5, 5, 5}, 100, 0, 1, 1, half_pi / 2, {100 - s45, -s45, 100 + s45, s45}},
      {"mirrored x", {0, 0, 10, 2}, 0, 0, -1, 1, 0, {-10, 0, 0, 2}},
      {"scaled then rotated", {0, 0, 5, 1}, 10, 10, 2, 2, half_pi, {14, 6, 16, 16}},
  };
  for (const auto& c : cases) {
    expect_rect_near(tarvel::core::transformed_rect_bounds(c.local, c.x, c.y, c.sx, c.sy, c.rotation), c.want,
                     c.what);
  }
}

// Had NaN counted as an angle below the threshold, the unrotated bounds {0,0,10,2} would come back
// instead.
TEST(RectHelpers, NanRotationTakesTheRotatedPath) {
  const Rect got = tarvel::core::transformed_rect_bounds({0, 0, 10, 2}, 0, 0, 1, 1, std::nanf(""));
  // Every rotated corner is NaN, so the starting extremes remain.
  EXPECT_EQ(got.min_x, 3.4028235e38f);
  EXPECT_EQ(got.max_y, -3.4028235e38f);
}

TEST(RectHelpers, OverlapIsStrict) {
  struct Case {
    const char* what;
    Rect a, b;
    bool overlap;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"crossing", {0, 0, 10, 10}, {5, 5, 15, 15}, true},
      {"contained", {0, 0, 10, 10}, {2, 2, 3, 3}, true},
      {"shared edge", {0, 0, 10, 10}, {10, 0, 20, 10}, false},
      {"shared corner", {0, 0, 10, 10}, {10, 10, 20, 20}, false},
      {"tiny overlap", {0, 0, 10, 10}, {9.999f, 0, 20, 10}, true},
      {"apart", {0, 0, 1, 1}, {5, 5, 6, 6}, false},
      {"nan", {0, 0, 10, 10}, {nan, 0, 5, 5}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tarvel::core::rects_overlap(c.a, c.b), c.overlap) << c.what;
    // The answer must not depend on which rectangle comes first, so each row is asked both ways
    // round.
    EXPECT_EQ(tarvel::core::rects_overlap(c.b, c.a), c.overlap) << c.what << " (swapped)";
  }
}

}  // namespace
