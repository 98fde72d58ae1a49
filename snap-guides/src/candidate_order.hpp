#pragma once
// Candidate order shared by the alignment operations.

#include <vector>

#include "tarvel/snap_guides/alignment.hpp"

namespace tarvel::snap_guides {

// Stable sort by centre distance to `moving`, nearest first; a NaN distance
// sorts last so the order stays a strict weak ordering.
void sort_by_centre_distance(const Box& moving, std::vector<SnapCandidate>& candidates);

// Best match so far on one axis, fed pairs by the shared matching rule.
class AxisMatcher {
 public:
  explicit AxisMatcher(float tolerance) : best_(tolerance) {}
  void offer(Point moving, Point candidate, float moving_coord, float candidate_coord, ecs::Entity entity);
  std::optional<AxisSnap> take() { return std::move(match_); }

 private:
  float best_;
  std::optional<AxisSnap> match_;
};

}  // namespace tarvel::snap_guides
