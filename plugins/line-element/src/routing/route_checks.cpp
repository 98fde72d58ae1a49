/*
 * Geometry tests for judging connector routes: whether a segment hits a polygon, how often a route
 * bends, and whether its end segments leave or enter a shape squarely. route_blocked combines the
 * side tests with obstacle hits over a whole route. The functions keep no state, y grows towards
 * the top side, and half a unit is the common tolerance.
 */
#include "tarvel/plugins/line-element/route_checks.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/plugins/line-element/point_math.hpp"

namespace tarvel::plugin_line_element {

namespace {

float cross_product(LinePoint v, LinePoint w) { return v.first * w.second - v.second * w.first; }

// Strict on both sides: a zero product is not opposite to anything, so merely touching an edge or
// running along it is no crossing.
bool opposite_signs(float a, float b) { return (a > 0.0f && b < 0.0f) || (a < 0.0f && b > 0.0f); }

}  // namespace

bool segment_hits_outline(LinePoint a, LinePoint b, std::span<const LinePoint> outline) {
  if (outline.size() < 3) return false;
  // Probes half a unit in from each end find a segment lying wholly inside, which crosses no edge,
  // without testing ends that may sit on the outline. From (0,0) to (10,0) they are (0.5,0) and
  // (9.5,0).
  const LinePoint u = unit(b - a) * 0.5f;
  if (point_in_polygon(a + u, outline) || point_in_polygon(b - u, outline)) return true;
  const LinePoint d = b - a;
  for (std::size_t k = 0; k < outline.size(); ++k) {
    const LinePoint p = outline[k == 0 ? outline.size() - 1 : k - 1];
    const LinePoint q = outline[k];
    const LinePoint e = q - p;
    // A crossing needs a and b on opposite sides of the edge, and p and q on opposite sides of the
    // segment. For (0,0)-(10,0) against (5,-5)-(5,5) the products are 50 and -50, then -50 and 50:
    // a hit.
    if (opposite_signs(cross_product(e, a - p), cross_product(e, b - p)) && opposite_signs(cross_product(d, p - a), cross_product(d, q - a)))
      return true;
  }
  return false;
}

LinePoint side_outward(BindingSide side) {
  switch (side) {
    case kSideTop: return {0.0f, 1.0f};
    case kSideRight: return {1.0f, 0.0f};
    case kSideBottom: return {0.0f, -1.0f};
    case kSideLeft: return {-1.0f, 0.0f};
    default: return {0.0f, 0.0f};
  }
}

// Casts a ray towards +x and flips the result at each edge crossed, so an odd number means inside.
// An empty outline gives false.
bool point_in_polygon(LinePoint p, std::span<const LinePoint> outline) {
  const auto [px, py] = p;
  bool inside = false;
  const std::size_t n = outline.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = i == 0 ? n - 1 : i - 1;
    const auto [xi, yi] = outline[i];
    const auto [xj, yj] = outline[j];
    // The half-open comparison counts a vertex shared by two edges once when the outline passes
    // through its height, and rules out yi == yj, so the division below can't be by zero.
    if ((py < yi) != (py < yj)) {
      const float x = (py - yi) * (xj - xi) / (yj - yi) + xi;
      if (x > px) inside = !inside;
    }
  }
  return inside;
}

// Counts changes between mostly horizontal and other segments: (0,0), (10,0), (10,5), (20,5) has
// two. Exact diagonals and zero-length segments count as vertical.
std::size_t count_route_bends(std::span<const LinePoint> route) {
  if (route.size() < 3) return 0;
  const auto horizontal = [](LinePoint a, LinePoint b) {
    return std::fabs(b.second - a.second) < std::fabs(b.first - a.first);
  };
  std::size_t bends = 0;
  for (std::size_t i = 1; i + 1 < route.size(); ++i)
    if (horizontal(route[i - 1], route[i]) != horizontal(route[i], route[i + 1])) ++bends;
  return bends;
}

bool route_leaves_start_side(LinePoint a, LinePoint b, BindingSide side) {
  const float dx = b.first - a.first;
  const float dy = b.second - a.second;
  switch (side) {
    case kSideTop: return dy > 0.5f && std::fabs(dx) < 0.5f;
    case kSideRight: return dx > 0.5f && std::fabs(dy) < 0.5f;
    case kSideBottom: return dy < -0.5f && std::fabs(dx) < 0.5f;
    case kSideLeft: return dx < -0.5f && std::fabs(dy) < 0.5f;
    default: return false;
  }
}

// Mirror of route_leaves_start_side: the last step must run against the side's outward direction,
// so entering the top from (0,10) to (0,0) passes with dy = -10.
bool route_enters_end_side(LinePoint previous, LinePoint last, BindingSide side) {
  const float dx = last.first - previous.first;
  const float dy = last.second - previous.second;
  switch (side) {
    case kSideTop: return dy < -0.5f && std::fabs(dx) < 0.5f;
    case kSideRight: return dx < -0.5f && std::fabs(dy) < 0.5f;
    case kSideBottom: return dy > 0.5f && std::fabs(dx) < 0.5f;
    case kSideLeft: return dx > 0.5f && std::fabs(dy) < 0.5f;
    default: return false;
  }
}

bool rect_contains_point_loose(LinePoint p, const core::Rect& r) {
  return p.first >= r.min_x - 0.5f && p.first <= r.max_x + 0.5f && p.second >= r.min_y - 0.5f &&
         p.second <= r.max_y + 0.5f;
}

// kept and inflated are matched by index; inflated entries past the end of kept never get an
// exemption.
bool route_blocked(std::span<const LinePoint> route, std::span<const RouteObstacle> kept,
                   std::span<const RouteObstacle> inflated, BindingSide start_side, BindingSide end_side) {
  const std::size_t n = route.size();
  if (n < 2) return false;
  const LinePoint first = route.front();
  const LinePoint last = route.back();
  for (std::size_t k = 0; k + 1 < n; ++k) {
    const LinePoint a = route[k];
    const LinePoint b = route[k + 1];
    // Holder tests only where an exemption could apply, so most segments never look at them.
    const bool start_exempt = k == 0 && start_side != kNoSide && route_leaves_start_side(a, b, start_side);
    // In a two-point route the single segment is both first and last, so both exemptions can apply
    // to it.
    const bool end_exempt = k + 2 == n && end_side != kNoSide && route_enters_end_side(a, b, end_side);
    for (std::size_t j = 0; j < inflated.size(); ++j) {
      // An endpoint attached to a shape can lie within that shape's inflated zone, so a proper
      // exit would count as a hit. Only obstacles whose kept rectangle holds the endpoint are
      // excused, and only for this segment.
      if (start_exempt && j < kept.size() && rect_contains_point_loose(first, kept[j].rect)) continue;
      if (end_exempt && j < kept.size() && rect_contains_point_loose(last, kept[j].rect)) continue;
      if (segment_hits_obstacle(a, b, inflated[j])) return true;
    }
  }
  return false;
}

}  // namespace tarvel::plugin_line_element
