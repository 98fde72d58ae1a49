/*
 * Checks how a moving box snaps to equal gaps between its neighbours on one axis, and how the
 * result is drawn. The table of cases runs distribution_guides through its candidates: centred
 * between two boxes, or repeating the spacing of two boxes before or after. Further tests feed it
 * unsorted and NaN boxes, call the candidate filter directly and compare the overlay lines for
 * both axes. A snap holds two gaps, a0 to a1 and b0 to b1, and the offset that moves the box into
 * place.
 */
#include "tarvel/snap_guides/distribution.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using tarvel::core::GuideLine;
using namespace tarvel::snap_guides;

// Boxes on one row (cross extent 0..50) unless a case says otherwise.
DistributionBox row(float lo, float hi) { return {lo, hi, 0, 50}; }

// An empty expected means that no snap may be found. The tolerance bounds the shift in both
// directions and is itself allowed: repeat_before_half_off moves by exactly 0.5.
struct SpacingCase {
  const char* name;
  DistributionBox moving;
  std::vector<DistributionBox> boxes;
  float tolerance;
  std::optional<DistributionSnap> expected;
};

class EqualSpacing : public ::testing::TestWithParam<SpacingCase> {};

TEST_P(EqualSpacing, PicksTheCandidate) {
  const auto& c = GetParam();
  const auto snap = distribution_guides(c.moving, c.boxes, c.tolerance);
  ASSERT_EQ(snap.has_value(), c.expected.has_value());
  // Both are empty here, because the assertion above has already stopped a mismatch.
  if (!snap) return;
  EXPECT_FLOAT_EQ(snap->offset, c.expected->offset);
  EXPECT_FLOAT_EQ(snap->a0, c.expected->a0);
  EXPECT_FLOAT_EQ(snap->a1, c.expected->a1);
  EXPECT_FLOAT_EQ(snap->b0, c.expected->b0);
  EXPECT_FLOAT_EQ(snap->b1, c.expected->b1);
}

// Expected gap ends are those after the shift. In repeat_after_shifted the two boxes are 50 apart,
// so the moving box must end at 0 - 50 = -50; it ends at -48, hence the offset -2. In
// equal_magnitudes_keep_the_first the room from 250 to 462 less the width 100 leaves 112, so two
// gaps of 56 and a start at 306, 3 past 303. The touching and overlapping cases lose one box, and
// the one left gives neither a centre nor a spacing.
INSTANTIATE_TEST_SUITE_P(
    Cases, EqualSpacing,
    ::testing::Values(
        // Gaps 10 and 20 around the moving box: shift by 5 to centre it.
        SpacingCase{"centred", row(110, 180), {row(0, 100), row(200, 300)}, 10,
                    DistributionSnap{100, 115, 185, 200, 5}},
        SpacingCase{"centred_beyond_tolerance", row(110, 180), {row(0, 100), row(200, 300)}, 4, std::nullopt},
        // The neighbours before are 50 apart: keep 50 after the nearer one.
        SpacingCase{"repeat_before", row(300, 400), {row(0, 100), row(150, 250)}, 1,
                    DistributionSnap{100, 150, 250, 300, 0}},
        SpacingCase{"repeat_before_half_off", row(300.5f, 400.5f), {row(150, 250), row(0, 100)}, 0.5f,
                    DistributionSnap{100, 150, 250, 300, -0.5f}},
        SpacingCase{"repeat_before_half_off_tight", row(300.5f, 400.5f), {row(0, 100), row(150, 250)}, 0.4f,
                    std::nullopt},
        SpacingCase{"repeat_after", row(-150, -50), {row(150, 250), row(0, 100)}, 1,
                    DistributionSnap{-50, 0, 100, 150, 0}},
        SpacingCase{"repeat_after_shifted", row(-148, -48), {row(0, 100), row(150, 250)}, 3,
                    DistributionSnap{-50, 0, 100, 150, -2}},
        // Centring offset 3 and repeat-before offset -3: the first of equal magnitudes.
        SpacingCase{"equal_magnitudes_keep_the_first", row(303, 403), {row(0, 100), row(150, 250), row(462, 500)},
                    5, DistributionSnap{250, 306, 406, 462, 3}},
        // Repeat-before offset -1 beats centring offset 3.
        SpacingCase{"smaller_offset_wins", row(301, 401), {row(0, 100), row(150, 250), row(456, 500)}, 5,
                    DistributionSnap{100, 150, 250, 300, -1}},
        // Only touching on the cross axis: not a neighbour.
        SpacingCase{"touching_cross_extent", row(300, 400), {row(0, 100), {150, 250, 50, 90}}, 1, std::nullopt},
        SpacingCase{"overlapping_on_the_axis_ignored", row(300, 400), {row(0, 100), row(350, 450)}, 100,
                    std::nullopt},
        // Centring would leave gaps of 0.5: each must be at least 1.
        SpacingCase{"centred_gaps_too_small", row(0.5f, 10.5f), {row(-20, 0), row(11, 30)}, 5, std::nullopt},
        // Neighbours closer than 1 apart are no spacing to repeat.
        SpacingCase{"repeat_gap_below_one", row(100.5f, 200), {row(0, 99), row(99.5f, 100)}, 5, std::nullopt},
        SpacingCase{"no_neighbours", row(0, 10), {}, 5, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(EqualSpacing, NearestBoxesOnEachSideAreUsed) {
  // Input order is scrambled; the nearest before is [150, 250], the nearest after [500, 600].
  const std::vector<DistributionBox> boxes{row(700, 800), row(0, 100), row(500, 600), row(150, 250)};
  const auto snap = distribution_guides(row(300, 400), boxes, 100);
  ASSERT_TRUE(snap.has_value());
  EXPECT_FLOAT_EQ(snap->offset, 0);  // repeat-before 0 beats centring 25 and repeat-after -100 (out)
  // The start of the first gap tells the candidates apart: repeat-before begins at 100, the end of
  // the outer box, while centring would begin at 250.
  EXPECT_FLOAT_EQ(snap->a0, 100);
}

// Comparisons with NaN are false, which breaks the strict weak ordering that standard sorting
// needs. Only one box here is wholly finite, and one neighbour alone gives no snap, so a result
// means that a partly NaN box took part and still left the offset a number.
TEST(EqualSpacing, NaNBoxesDoNotAbort) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<DistributionBox> boxes{{nan, nan, 0, 50}, {500, nan, 0, 50}, row(0, 100), {450, 470, nan, 10}};
  const auto snap = distribution_guides(row(300, 400), boxes, 1000);
  ASSERT_TRUE(snap.has_value());
  EXPECT_FALSE(std::isnan(snap->offset));
}

TEST(PushDistributionCandidate, KeepsOnlyCandidatesWithinToleranceAndWithRealGaps) {
  std::vector<DistributionSnap> kept;
  push_distribution_candidate(2, kept, 2, {0, 1, 5, 6});        // kept: at the tolerance, gaps exactly 1
  push_distribution_candidate(2, kept, -2.5f, {0, 10, 20, 30});  // offset too large
  push_distribution_candidate(2, kept, 0, {0, 0.9f, 20, 30});    // first gap too small
  push_distribution_candidate(2, kept, 0, {0, 10, 20, 20.5f});   // second gap too small
  // A test for "too large" is false for NaN and would let it in, so the filter has to accept on a
  // true comparison.
  push_distribution_candidate(2, kept, std::numeric_limits<float>::quiet_NaN(), {0, 10, 20, 30});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], (DistributionSnap{0, 1, 5, 6, 2}));
}

TEST(DistributionOverlays, EachGapIsALineWithTwoTicks) {
  const DistributionSnap snap{100, 150, 250, 300, 0};
  const auto x = distribution_guide_overlays(Axis::x, snap, 25, 5);
  // Lines are x, y of one end, then of the other. The ticks reach 5 to each side of the cross
  // position 25, from 20 to 30. The array comparison also fixes the order: gap line, start tick,
  // end tick.
  const std::array<GuideLine, 6> want_x{{{100, 25, 150, 25, kSpacingColor},
                                         {100, 20, 100, 30, kSpacingColor},
                                         {150, 20, 150, 30, kSpacingColor},
                                         {250, 25, 300, 25, kSpacingColor},
                                         {250, 20, 250, 30, kSpacingColor},
                                         {300, 20, 300, 30, kSpacingColor}}};
  EXPECT_EQ(x, want_x);
  const auto y = distribution_guide_overlays(Axis::y, snap, 25, 5);
  const std::array<GuideLine, 6> want_y{{{25, 100, 25, 150, kSpacingColor},
                                         {20, 100, 30, 100, kSpacingColor},
                                         {20, 150, 30, 150, kSpacingColor},
                                         {25, 250, 25, 300, kSpacingColor},
                                         {20, 250, 30, 250, kSpacingColor},
                                         {20, 300, 30, 300, kSpacingColor}}};
  EXPECT_EQ(y, want_y);
}

}  // namespace
