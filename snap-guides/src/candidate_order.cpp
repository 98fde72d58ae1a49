/*
 * Orders snap candidates by distance and keeps the best match on one axis. The sort puts the
 * nearest centre first, and the matcher lets an entity hold its match against a later one that is
 * only slightly closer, so the result depends on the feeding order. Within one entity, a closer
 * pair replaces the match and an equally distant one joins it.
 */
#include "candidate_order.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace tarvel::snap_guides {

void sort_by_centre_distance(const Box& moving, std::vector<SnapCandidate>& candidates) {
  const Point c = box_points(moving)[4];
  std::vector<std::pair<float, std::size_t>> keyed;
  keyed.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Point q = box_points(candidates[i].box)[4];
    float d = std::hypot(q.x - c.x, q.y - c.y);
    if (std::isnan(d)) d = std::numeric_limits<float>::infinity();
    keyed.emplace_back(d, i);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<SnapCandidate> sorted;
  sorted.reserve(candidates.size());
  for (const auto& [d, i] : keyed) sorted.push_back(candidates[i]);
  candidates = std::move(sorted);
}

void AxisMatcher::offer(Point moving, Point candidate, float moving_coord, float candidate_coord,
                        ecs::Entity entity) {
  const float d = candidate_coord - moving_coord;
  const float distance = std::fabs(d);
  // Written as "not within" so a NaN distance never becomes a match.
  if (!(distance <= best_)) return;
  // Against a best of 0.5 the limit is 0.45, so another entity at 0.46 is refused and one at 0.44
  // wins. At a best of 0 the limit is 0 as well, so no other entity can displace an exact match.
  if (match_ && match_->entity != entity && distance >= kDisplaceRatio * best_) return;
  // best_ starts as the tolerance, so a first pair lying exactly at it is not smaller; the second
  // condition lets it in.
  if (distance < best_ || !match_) {
    match_ = AxisSnap{d, candidate_coord, {{moving, candidate}}, entity};
    best_ = distance;
    return;
  }
  match_->pairs.emplace_back(moving, candidate);
}

}  // namespace tarvel::snap_guides
