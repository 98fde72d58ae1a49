/*
 * Builds candidate connector routes as point lists and tidies them. L and Z shapes give the raw
 * paths, end stubs push them straight out of a bound side, and simplification drops points that
 * add nothing. The cost weighs length against bends and cramped inner segments. Shortcutting ties
 * these together: it swaps stretches of a route for L shapes, simplifies each trial, tests it
 * against the obstacles and repeats until no swap is better.
 */
#include "tarvel/plugins/line-element/route_shapes.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/plugins/line-element/point_math.hpp"

namespace tarvel::plugin_line_element {

// A corner closer than 1 to either end is left out and the route is the bare pair, which may lean
// slightly: (0,0) to (100,0.5), horizontal first, gives two points rather than three.
Route route_l_candidate(LinePoint s, LinePoint e, bool horizontal_first) {
  const LinePoint corner = horizontal_first ? LinePoint{e.first, s.second} : LinePoint{s.first, e.second};
  if (length_sq(corner - s) < 1.0f || length_sq(corner - e) < 1.0f) return {s, e};
  return {s, corner, e};
}

Route route_z_candidate(LinePoint s, LinePoint e, bool split_x) {
  if (split_x) {
    const float mx = (s.first + e.first) * 0.5f;
    return {s, {mx, s.second}, {mx, e.second}, e};
  }
  const float my = (s.second + e.second) * 0.5f;
  return {s, {s.first, my}, {e.first, my}, e};
}

// The stub tips go inside the list, so the first and last points stay where they are. Sides up to
// kSideLeft get a stub, and a tip no more than 1 away from its end is skipped.
void add_route_end_stubs(Route& route, BindingSide start_side, BindingSide end_side, float length) {
  if (route.size() < 2) return;
  if (end_side <= kSideLeft) {
    const LinePoint q = route.back() + side_outward(end_side) * length;
    if (length_sq(q - route.back()) > 1.0f) route.insert(route.end() - 1, q);
  }
  if (start_side <= kSideLeft) {
    const LinePoint q = route.front() + side_outward(start_side) * length;
    if (length_sq(q - route.front()) > 1.0f) route.insert(route.begin() + 1, q);
  }
}

Route simplify_route(std::span<const LinePoint> route) {
  const std::size_t n = route.size();
  if (n <= 2) return Route(route.begin(), route.end());
  Route kept;
  kept.reserve(n);
  kept.push_back(route.front());
  for (std::size_t i = 1; i + 1 < n; ++i) {
    // Measuring from the last kept point, not route[i - 1], collapses a whole straight run. A
    // spike that doubles back goes too: x values 0, 50, 20 on one y lose the 50.
    const LinePoint prev = kept.back();
    const LinePoint p = route[i];
    const LinePoint next = route[i + 1];
    const bool along_x = std::fabs(prev.first - p.first) < 0.5f && std::fabs(p.first - next.first) < 0.5f;
    const bool along_y = std::fabs(prev.second - p.second) < 0.5f && std::fabs(p.second - next.second) < 0.5f;
    if (!along_x && !along_y) kept.push_back(p);
  }
  kept.push_back(route.back());
  Route out;
  out.reserve(kept.size());
  out.push_back(kept.front());
  // Points within 0.5 of the last one kept are dropped, the final point included, so coincident
  // input can shrink to a single point.
  for (std::size_t i = 1; i < kept.size(); ++i)
    if (!(length_sq(kept[i] - out.back()) < 0.25f)) out.push_back(kept[i]);
  return out;
}

float route_cost(std::span<const LinePoint> route) {
  const std::size_t n = route.size();
  float total = 0.0f;
  float short_cost = 0.0f;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const float l = distance(route[i], route[i + 1]);
    total += l;
    // The first and last segments are exempt. An inner one of length 9 adds 24 * (1 - 9/18) = 12.
    if (n >= 4 && i > 0 && i + 2 < n && l < 18.0f) short_cost += 24.0f * std::max(0.0f, 1.0f - l / 18.0f);
  }
  return total + 20.0f * static_cast<float>(count_route_bends(route)) + short_cost;
}

namespace {

// One accepted replacement of work[i..j] by an L route, or none.
std::optional<Route> shortcut_step(const Route& work, long head_start, long limit,
                                   std::span<const RouteObstacle> kept, std::span<const RouteObstacle> inflated,
                                   BindingSide start_side, BindingSide end_side) {
  const std::size_t bends0 = count_route_bends(work);
  const float cost0 = route_cost(work);
  Route joined;
  for (long i = head_start; i < limit; ++i) {
    for (long j = i + 2; j < limit; ++j) {
      for (const bool horizontal_first : {true, false}) {
        const Route s = simplify_route(route_l_candidate(work[i], work[j], horizontal_first));
        // The L must use fewer points than the j - i + 1 it replaces, so at j = i + 2 a straight
        // pair alone qualifies.
        if (static_cast<long>(s.size()) >= j - i + 1) continue;
        joined.assign(work.begin(), work.begin() + i);
        joined.insert(joined.end(), s.begin(), s.end());
        joined.insert(joined.end(), work.begin() + j + 1, work.end());
        Route candidate = simplify_route(joined);
        if (route_blocked(candidate, kept, inflated, start_side, end_side)) continue;
        const std::size_t bends = count_route_bends(candidate);
        // Each accepted step lowers bends, then point count, then cost by more than 0.5. That
        // strict order is what lets the loop in shortcut_route come to an end.
        const bool better = bends < bends0 || (bends == bends0 && candidate.size() < work.size()) ||
                            (bends == bends0 && candidate.size() == work.size() && cost0 > route_cost(candidate) + 0.5f);
        if (better) return candidate;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

Route shortcut_route(std::span<const LinePoint> route, std::span<const RouteObstacle> kept,
                     std::span<const RouteObstacle> inflated, BindingSide start_side, BindingSide end_side) {
  Route current = simplify_route(route);
  if (current.size() < 4) return current;
  const long head = start_side == kNoSide ? 1 : 2;
  const long tail = end_side == kNoSide ? 1 : 2;
  // With a bound start, i begins at 1, so the segment leaving the shape is not replaced. With both
  // ends bound and six points, limit is 4 and the one span tried is 1 to 3.
  const long head_start = start_side == kNoSide ? 0 : 1;
  while (true) {
    const long limit = std::max(static_cast<long>(current.size()) - tail, 0L);
    if (limit <= head) return current;
    auto next = shortcut_step(current, head_start, limit, kept, inflated, start_side, end_side);
    if (!next) return current;
    current = std::move(*next);
  }
}

}  // namespace tarvel::plugin_line_element
