/*
 * Builds an elbow path from the two end points, their sides and targets alone, without looking at
 * obstacles. Each end gets a stub out of its side, the stub ends are joined by legs picked from
 * the side pair, and repeated or collinear points are dropped last.
 */
#include "tarvel/plugins/line/elbow_fallback.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/plugins/line-element/point_math.hpp"
#include "tarvel/plugins/line-element/side_direction.hpp"

namespace tarvel::plugin_line {

using namespace plugin_line_element;

namespace {

bool across_y(BindingSide s) { return s == kSideTop || s == kSideBottom; }
bool across_x(BindingSide s) { return s == kSideRight || s == kSideLeft; }

LinePoint stub_of(LinePoint p, BindingSide side, const TargetTransform& target, float length) {
  if (side == kNoSide || !target) return p;
  const LinePoint d = side_direction_world(side, *target);
  // Only the direction's part on the side's own axis is used, so a rotated target shortens the
  // stub instead of slanting it.
  if (across_y(side)) return {p.first, p.second + d.second * length};
  return {p.first + d.first * length, p.second};
}

}  // namespace

std::optional<Path> fallback_elbow_path(LinePoint start, BindingSide s0, const TargetTransform& t0, LinePoint end,
                                        BindingSide s1, const TargetTransform& t1) {
  const float dx = end.first - start.first;
  const float dy = end.second - start.second;
  const bool set0 = s0 != kNoSide;
  const bool set1 = s1 != kNoSide;
  const bool opposite_y = set0 && set1 && across_y(s0) && across_y(s1) && s0 != s1;
  const bool opposite_x = set0 && set1 && across_x(s0) && across_x(s1) && s0 != s1;
  float length = 0.0f;
  if (opposite_y) {
    // Two stubs of 45% leave room for the middle leg: from (0,0) top to (100,100) bottom,
    // unrotated, the stubs are 45, the leg runs at y = 50, and the path ends up as (0,0), (0,50),
    // (100,50), (100,100).
    length = std::max(0.45f * std::fabs(dy), 10.0f);
  } else if (opposite_x) {
    length = std::max(0.45f * std::fabs(dx), 10.0f);
  } else {
    length = std::max(0.45f * std::sqrt(dx * dx + dy * dy), 20.0f);
  }
  length = std::min(length, 60.0f);
  const LinePoint a = stub_of(start, s0, t0, length);
  const LinePoint b = stub_of(end, s1, t1, length);

  Path route;
  if (opposite_y) {
    const float my = (a.second + b.second) / 2.0f;
    route = {start, a, {a.first, my}, {b.first, my}, b, end};
  } else if (opposite_x) {
    const float mx = (a.first + b.first) / 2.0f;
    route = {start, a, {mx, a.second}, {mx, b.second}, b, end};
  } else {
    const bool horizontal_first = across_y(s0) || (!set0 && std::fabs(dx) >= std::fabs(dy));
    if (horizontal_first) {
      // A stub end more than 8 beyond the first one on the end's outward side would be reached
      // through the end itself, so the path goes round by a halfway leg.
      if ((s1 == kSideTop && b.second - a.second > 8.0f) || (s1 == kSideBottom && b.second - a.second < -8.0f)) {
        const float mx = (a.first + b.first) / 2.0f;
        route = {start, a, {mx, a.second}, {mx, b.second}, b, end};
      } else {
        route = {start, a, {b.first, a.second}, b, end};
      }
    } else if ((s1 == kSideRight && b.first - a.first > 8.0f) || (s1 == kSideLeft && b.first - a.first < -8.0f)) {
      const float my = (a.second + b.second) / 2.0f;
      route = {start, a, {a.first, my}, {b.first, my}, b, end};
    } else {
      route = {start, a, {a.first, b.second}, b, end};
    }
  }
  Path kept{route.front()};
  for (std::size_t i = 1; i < route.size(); ++i)
    if (!(length_sq(route[i] - kept.back()) < 1e-4f)) kept.push_back(route[i]);
  drop_collinear_points(kept);
  // Coinciding ends without stubs leave a single point, which is no path.
  if (kept.size() < 2) return std::nullopt;
  return kept;
}

}  // namespace tarvel::plugin_line
