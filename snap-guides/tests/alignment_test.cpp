#include "tarvel/snap_guides/alignment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using tarvel::core::GuideLine;
using tarvel::ecs::Entity;
using namespace tarvel::snap_guides;

const Entity kA{1, 1}, kB{2, 1}, kC{3, 1};

GuideLine blue(float x0, float y0, float x1, float y1) { return {x0, y0, x1, y1, kAlignmentColor}; }

// The move step's tolerance is one screen pixel; a box k pixels left of a
// candidate's left edge snaps when k is within it, at every zoom.
struct PixelCase {
  float zoom;
  float pixels;
  bool snaps;
};

class MoveTolerance : public ::testing::TestWithParam<PixelCase> {};

TEST_P(MoveTolerance, SnapsWithinOneScreenPixel) {
  const auto c = GetParam();
  const float gap = c.pixels / c.zoom;
  // Only the left edges can line up: widths and rows differ.
  std::vector<SnapCandidate> candidates{{kA, {100, 0, 200, 50}}};
  const Box moving{100 - gap, 300, 100 - gap + 70, 340};
  const MoveSnap snap = move_alignment_snap(moving, candidates, 1 / c.zoom);
  EXPECT_FALSE(snap.y.has_value());
  ASSERT_EQ(snap.x.has_value(), c.snaps);
  if (!c.snaps) return;
  EXPECT_NEAR(snap.x->offset, gap, 1e-4);
  EXPECT_FLOAT_EQ(snap.x->line, 100);
  EXPECT_EQ(snap.x->entity, kA);
  ASSERT_EQ(snap.x->pairs.size(), 4u);  // two left corners each side
  EXPECT_EQ(snap.x->pairs[0].first, (Point{moving.min_x, moving.min_y}));
  EXPECT_EQ(snap.x->pairs[0].second, (Point{100, 0}));
}

INSTANTIATE_TEST_SUITE_P(Zooms, MoveTolerance,
                         ::testing::Values(PixelCase{1, 0.8f, true}, PixelCase{1, 1.2f, false},
                                           PixelCase{2, 0.8f, true}, PixelCase{2, 1.2f, false},
                                           PixelCase{0.5f, 0.8f, true}, PixelCase{0.5f, 1.2f, false},
                                           PixelCase{1, 0.0f, true}, PixelCase{1, 1.0f, true}));

// An element already matched is displaced only by one that lines up clearly
// better: closer than 0.9 times the best distance. A is nearer by centre, so
// it is matched first with distance 0.5.
struct TieCase {
  const char* name;
  float b_distance;
  Entity winner;
  float offset;
};

class TieRule : public ::testing::TestWithParam<TieCase> {};

TEST_P(TieRule, NearerCandidateKeepsItsMatchUnlessClearlyBeaten) {
  const auto c = GetParam();
  const Box moving{0, 0, 10, 10};
  // Far from the moving box on y; only the left edges meet within tolerance.
  std::vector<SnapCandidate> candidates{{kB, {0 + c.b_distance, 400, 30, 420}},
                                        {kA, {0.5f, 100, 40, 120}}};
  const MoveSnap snap = move_alignment_snap(moving, candidates, 1);
  ASSERT_TRUE(snap.x.has_value());
  EXPECT_EQ(snap.x->entity, c.winner);
  EXPECT_FLOAT_EQ(snap.x->offset, c.offset);
  for (const auto& [p, q] : snap.x->pairs) EXPECT_FLOAT_EQ(q.x, snap.x->line);
}

INSTANTIATE_TEST_SUITE_P(Cases, TieRule,
                         ::testing::Values(TieCase{"exact_tie", 0.5f, kA, 0.5f},
                                           TieCase{"closer_but_not_enough", 0.46f, kA, 0.5f},
                                           TieCase{"clearly_closer", 0.44f, kB, 0.44f},
                                           TieCase{"exact_beats_any", 0.0f, kB, 0.0f}),
                         [](const auto& info) { return info.param.name; });

TEST(MoveAlignment, SortsCandidatesInPlaceByCentreDistance) {
  std::vector<SnapCandidate> candidates{{kC, {300, 0, 310, 10}}, {kA, {20, 0, 30, 10}}, {kB, {100, 0, 110, 10}}};
  move_alignment_snap({0, 0, 10, 10}, candidates, 1);
  ASSERT_EQ(candidates.size(), 3u);
  EXPECT_EQ(candidates[0].entity, kA);
  EXPECT_EQ(candidates[1].entity, kB);
  EXPECT_EQ(candidates[2].entity, kC);
}

TEST(MoveAlignment, AMatchAtExactlyTheToleranceCountsAndEqualPairsJoinIt) {
  std::vector<SnapCandidate> candidates{{kA, {11, 100, 51, 140}}};
  // Left edge 1 away; nothing closer on x. Both left corners align.
  const MoveSnap snap = move_alignment_snap({10, 0, 30, 20}, candidates, 1);
  ASSERT_TRUE(snap.x.has_value());
  EXPECT_FLOAT_EQ(snap.x->offset, 1);
  // The moving left corners meet the candidate's left corners (4 pairs), and
  // its right corners the candidate's centre at the same distance (2 more).
  EXPECT_EQ(snap.x->pairs.size(), 6u);
  EXPECT_FLOAT_EQ(snap.x->line, 11);
}

TEST(MoveAlignment, NothingWithinToleranceAndNoCandidatesGiveNoSnap) {
  std::vector<SnapCandidate> none;
  MoveSnap snap = move_alignment_snap({0, 0, 10, 10}, none, 1);
  EXPECT_FALSE(snap.x || snap.y);
  std::vector<SnapCandidate> far{{kA, {500, 500, 520, 530}}};
  snap = move_alignment_snap({0, 0, 10, 10}, far, 1);
  EXPECT_FALSE(snap.x || snap.y);
}

TEST(MoveAlignment, NaNBoxesNeverAbortOrSnapToNaN) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<SnapCandidate> candidates{{kA, {nan, nan, nan, nan}}, {kB, {0.5f, 100, nan, 120}},
                                        {kC, {nan, 0.25f, 200, 300}}};
  const MoveSnap snap = move_alignment_snap({0, 0, 10, 10}, candidates, 1);
  // The finite edges still match; a NaN coordinate never does.
  ASSERT_TRUE(snap.x && snap.y);
  EXPECT_EQ(snap.x->entity, kB);
  EXPECT_FLOAT_EQ(snap.x->offset, 0.5f);
  EXPECT_EQ(snap.y->entity, kC);
  EXPECT_FLOAT_EQ(snap.y->offset, 0.25f);
  EXPECT_EQ(candidates.size(), 3u);
  const MoveSnap from_nan = move_alignment_snap({nan, 0, 10, 10}, candidates, 1);
  if (from_nan.x) {
    EXPECT_TRUE(std::isfinite(from_nan.x->offset));
  }
}

// Guide lines: the moving box is already shifted by the caller's dx, dy; the
// offset is the alignment's own.
TEST(AlignmentGuides, TwoLeftAlignedCandidatesDrawOneMergedLine) {
  // Both candidates' left edges are exactly at x = 0, one above and one below.
  std::vector<SnapCandidate> candidates{{kA, {0, -100, 30, -60}}, {kB, {0, 200, 50, 260}}};
  const Box moving{0, 0, 20, 20};
  const MoveSnap snap = move_alignment_snap(moving, candidates, 1);
  ASSERT_TRUE(snap.x.has_value());
  EXPECT_EQ(snap.x->entity, kA);  // the nearer one only
  const auto lines = alignment_guide_lines(Axis::x, snap.x->offset, 10 + snap.x->offset, box_points(moving),
                                           candidates, 0.25f);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], blue(0, -100, 0, 260));
}

TEST(AlignmentGuides, EqualWidthsDrawBothEdgesAndNoCentreLine) {
  std::vector<SnapCandidate> candidates{{kA, {0, -100, 40, -60}}};
  const Box moving{0.5f, 0, 40.5f, 20};
  const MoveSnap snap = move_alignment_snap(moving, candidates, 1);
  ASSERT_TRUE(snap.x.has_value());
  EXPECT_FLOAT_EQ(snap.x->offset, -0.5f);
  const auto lines = alignment_guide_lines(Axis::x, -0.5f, 20.5f - 0.5f, box_points(moving), candidates, 0.25f);
  ASSERT_EQ(lines.size(), 2u);
  // Each line reaches from the candidate's far corner to the moving box's far corner.
  EXPECT_EQ(lines[0], blue(0, -100, 0, 20));
  EXPECT_EQ(lines[1], blue(40, -100, 40, 20));
}

TEST(AlignmentGuides, ALoneCentreAlignmentKeepsItsLine) {
  // A wider candidate centred over the moving box: only the centres align.
  std::vector<SnapCandidate> candidates{{kA, {-20, -100, 60, -60}}};
  const Box moving{0, 0, 40, 20};
  const auto lines = alignment_guide_lines(Axis::x, 0, 20, box_points(moving), candidates, 0.25f);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], blue(20, -80, 20, 10));
}

TEST(AlignmentGuides, HorizontalLinesOnTheYAxis) {
  // Top edges aligned after a shift of 0.5 on y; the x shift is not applied to u.
  std::vector<SnapCandidate> candidates{{kA, {100, 0, 150, 30}}};
  const Box moving{0, -0.5f, 20, 9.5f};
  const auto lines = alignment_guide_lines(Axis::y, 0.5f, 4.5f + 0.5f, box_points(moving), candidates, 0.25f);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], blue(0, 0, 150, 0));
}

TEST(AlignmentGuides, NoCandidatesNoLines) {
  EXPECT_TRUE(alignment_guide_lines(Axis::x, 0, 5, box_points({0, 0, 10, 10}), {}, 0.25f).empty());
}

// Resizing by one handle: only the dragged point snaps, only on the axes
// that take part.
TEST(ResizeAlignment, RightHandleSnapsItsXOntoALeftEdgeWithAGuide) {
  std::vector<SnapCandidate> candidates{{kA, {205, 50, 305, 150}}};
  const Box resized{0, 0, 200, 100};
  const ResizeSnap snap = resize_alignment_snap(resized, {200, 50}, true, false, candidates, 8);
  EXPECT_FALSE(snap.y.has_value());
  ASSERT_TRUE(snap.x.has_value());
  EXPECT_FLOAT_EQ(snap.x->offset, 5);
  // y takes no part, so the candidate's points sit at its centre y (100); the
  // guide runs from the dragged point to there.
  EXPECT_EQ(snap.x->guide, blue(205, 50, 205, 100));
}

TEST(ResizeAlignment, AnAxisNotTakingPartUsesOnlyCandidateCentres) {
  // Bottom handle: y takes part, x does not. The candidate's top edge at y = 103
  // matches; its points sit at its centre x (250), the dragged point at x = 100.
  std::vector<SnapCandidate> candidates{{kA, {200, 103, 300, 203}}};
  const ResizeSnap snap = resize_alignment_snap({0, 0, 200, 100}, {100, 100}, false, true, candidates, 8);
  EXPECT_FALSE(snap.x.has_value());
  ASSERT_TRUE(snap.y.has_value());
  EXPECT_FLOAT_EQ(snap.y->offset, 3);
  EXPECT_EQ(snap.y->guide, blue(100, 103, 250, 103));
}

TEST(ResizeAlignment, CornerSnapsBothAxesAndBeyondToleranceNothing) {
  std::vector<SnapCandidate> candidates{{kA, {203, 106, 303, 206}}};
  ResizeSnap snap = resize_alignment_snap({0, 0, 200, 100}, {200, 100}, true, true, candidates, 8);
  ASSERT_TRUE(snap.x && snap.y);
  EXPECT_FLOAT_EQ(snap.x->offset, 3);
  EXPECT_FLOAT_EQ(snap.y->offset, 6);
  snap = resize_alignment_snap({0, 0, 200, 100}, {200, 100}, true, true, candidates, 2);
  EXPECT_FALSE(snap.x || snap.y);
}

TEST(ResizeAlignment, TieRuleAppliesToTheDraggedPoint) {
  // A nearer by centre at distance 4; B at 3.7 is not below 0.9 × 4 = 3.6.
  std::vector<SnapCandidate> candidates{{kB, {203.7f, 400, 260, 500}}, {kA, {204, 0, 260, 100}}};
  ResizeSnap snap = resize_alignment_snap({0, 0, 200, 100}, {200, 50}, true, false, candidates, 8);
  ASSERT_TRUE(snap.x.has_value());
  EXPECT_FLOAT_EQ(snap.x->offset, 4);
  EXPECT_EQ(candidates[0].entity, kA);
}

}  // namespace
