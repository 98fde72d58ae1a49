#pragma once
// Equal-spacing snapping along one axis: shift the moving box so that its gap
// to a neighbour equals the neighbours' own gap, or so that it sits centred
// between its two nearest neighbours.

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "tarvel/core/tools/overlay_item.hpp"
#include "tarvel/snap_guides/alignment.hpp"

namespace tarvel::snap_guides {

// Least gap of a candidate, and least size of each equal gap after the shift.
inline constexpr float kMinGap = 1.0f;
// Slack when deciding whether a box lies before or after the moving box.
inline constexpr float kSideSlack = 0.001f;

struct DistributionBox {
  float lo = 0, hi = 0;              // along the axis under test
  float cross_lo = 0, cross_hi = 0;  // on the other axis
  friend bool operator==(const DistributionBox&, const DistributionBox&) = default;
};

// The two equal gaps [a0, a1] and [b0, b1] after the shift.
struct DistributionSnap {
  float a0 = 0, a1 = 0, b0 = 0, b1 = 0;
  float offset = 0;
  friend bool operator==(const DistributionSnap&, const DistributionSnap&) = default;
};

// Tries centring, repeating the spacing before and repeating the spacing
// after, in that order; the smallest |offset| within `tolerance` wins, the
// earlier candidate on equal magnitudes.
std::optional<DistributionSnap> distribution_guides(const DistributionBox& moving,
                                                    std::span<const DistributionBox> boxes, float tolerance);

// Appends the candidate when its offset is within tolerance and both gaps are
// at least kMinGap. `positions` are a0, a1, b0, b1.
void push_distribution_candidate(float tolerance, std::vector<DistributionSnap>& candidates, float offset,
                                 const std::array<float, 4>& positions);

// Each gap as a line at the cross coordinate with a tick of half-length `tick`
// at either end: six guide lines in the spacing colour.
std::array<core::GuideLine, 6> distribution_guide_overlays(Axis axis, const DistributionSnap& snap, float cross,
                                                           float tick);

}  // namespace tarvel::snap_guides
