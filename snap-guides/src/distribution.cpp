/*
 * Looks for a shift along one axis that makes two gaps equal, and turns the chosen gaps into guide
 * lines. Boxes that overlap the moving box on the other axis are split into those before and after
 * it, nearest first. Up to three proposals then pass through push_distribution_candidate, which
 * drops shifts beyond the tolerance and gaps that are too small, and the smallest remaining shift
 * is returned.
 */
#include "tarvel/snap_guides/distribution.hpp"

#include <algorithm>
#include <cmath>

namespace tarvel::snap_guides {

namespace {

// NaN sorts last, so the comparison stays a strict weak ordering.
float sort_key(float v, bool descending) {
  if (std::isnan(v)) return descending ? -INFINITY : INFINITY;
  return v;
}

}  // namespace

void push_distribution_candidate(float tolerance, std::vector<DistributionSnap>& candidates, float offset,
                                 const std::array<float, 4>& positions) {
  const auto [a0, a1, b0, b1] = positions;
  // This test and the next are phrased so that a NaN fails them and the proposal is dropped.
  if (!(tolerance >= std::fabs(offset))) return;
  if (!(a1 - a0 >= kMinGap) || !(b1 - b0 >= kMinGap)) return;
  candidates.push_back({a0, a1, b0, b1, offset});
}

std::optional<DistributionSnap> distribution_guides(const DistributionBox& m, std::span<const DistributionBox> boxes,
                                                    float tolerance) {
  std::vector<DistributionBox> before, after;
  for (const DistributionBox& b : boxes) {
    // The overlap is strict, so a box that merely touches on the other axis is ignored.
    if (!(b.cross_lo < m.cross_hi && m.cross_lo < b.cross_hi)) continue;
    if (b.hi <= m.lo + kSideSlack) {
      before.push_back(b);
    } else if (b.lo >= m.hi - kSideSlack) {
      after.push_back(b);
    }
  }
  std::stable_sort(before.begin(), before.end(),
                   [](const auto& a, const auto& b) { return sort_key(a.hi, true) > sort_key(b.hi, true); });
  std::stable_sort(after.begin(), after.end(),
                   [](const auto& a, const auto& b) { return sort_key(a.lo, false) < sort_key(b.lo, false); });

  std::vector<DistributionSnap> candidates;
  if (!before.empty() && !after.empty()) {
    const float g1 = m.lo - before[0].hi, g2 = after[0].lo - m.hi;
    // The side slack admits boxes that overlap the moving box slightly, which makes a gap
    // negative; centring is then skipped.
    if (g1 >= 0 && g2 >= 0) {
      // Half the difference evens the gaps: with 4 before and 10 after, the shift is 3 and both
      // become 7.
      const float offset = (g2 - g1) * 0.5f;
      push_distribution_candidate(tolerance, candidates, offset,
                                  {before[0].hi, m.lo + offset, m.hi + offset, after[0].lo});
    }
  }
  if (before.size() >= 2) {
    const float g = before[0].lo - before[1].hi;
    if (g >= kMinGap) {
      // With neighbours at 0 to 10 and 15 to 25 the gap is 5, so a box starting at 28 shifts by 5
      // + 25 - 28 = 2 and starts at 30.
      const float offset = g + before[0].hi - m.lo;
      push_distribution_candidate(tolerance, candidates, offset,
                                  {before[1].hi, before[0].lo, before[0].hi, m.lo + offset});
    }
  }
  if (after.size() >= 2) {
    const float g = after[1].lo - after[0].hi;
    if (g >= kMinGap) {
      // The mirror case: neighbours at 50 to 60 and 65 to 75 have a gap of 5, so a box ending at
      // 43 shifts by 50 - 5 - 43 = 2 and ends at 45.
      const float offset = after[0].lo - g - m.hi;
      push_distribution_candidate(tolerance, candidates, offset,
                                  {m.hi + offset, after[0].lo, after[0].hi, after[1].lo});
    }
  }

  std::optional<DistributionSnap> best;
  for (const DistributionSnap& c : candidates) {
    if (!best || std::fabs(c.offset) < std::fabs(best->offset)) best = c;
  }
  return best;
}

std::array<core::GuideLine, 6> distribution_guide_overlays(Axis axis, const DistributionSnap& snap, float cross,
                                                           float tick) {
  // Takes positions along the axis and across it, and swaps them for y, so the gap drawing below
  // is written once for both axes.
  auto line = [&](float a0, float c0, float a1, float c1) -> core::GuideLine {
    if (axis == Axis::x) return {a0, c0, a1, c1, kSpacingColor};
    return {c0, a0, c1, a1, kSpacingColor};
  };
  auto gap = [&](float start, float end, core::GuideLine* out) {
    out[0] = line(start, cross, end, cross);
    out[1] = line(start, cross - tick, start, cross + tick);
    out[2] = line(end, cross - tick, end, cross + tick);
  };
  std::array<core::GuideLine, 6> items;
  // Each gap fills three entries, so the second starts at index 3.
  gap(snap.a0, snap.a1, items.data());
  gap(snap.b0, snap.b1, items.data() + 3);
  return items;
}

}  // namespace tarvel::snap_guides
