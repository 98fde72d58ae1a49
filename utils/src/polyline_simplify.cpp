/*
 * Thins a polyline in two passes: the first drops points within the tolerance of the last kept
 * one, the second splits spans at their farthest point while that point lies beyond the tolerance.
 * Both compare squared distances, which avoids square roots.
 */
#include "tarvel/utils/polyline_simplify.hpp"

namespace tarvel::utils {

namespace {

double squared(PathPoint a, PathPoint b) {
  const double dx = a.first - b.first, dy = a.second - b.second;
  return dx * dx + dy * dy;
}

double squared_to_segment(PathPoint p, PathPoint a, PathPoint b) {
  const double ex = b.first - a.first, ey = b.second - a.second;
  const double l2 = ex * ex + ey * ey;
  // A closed stroke can give a span whose ends coincide; dividing by its zero length must be
  // avoided.
  if (l2 == 0.0) return squared(p, a);
  double t = ((p.first - a.first) * ex + (p.second - a.second) * ey) / l2;
  // Beyond an end, the distance is taken to that end: (5,0) against (0,0)-(3,0) has t = 15/9,
  // clamped to 1, giving 4.
  t = t < 0.0 ? 0.0 : t > 1.0 ? 1.0 : t;
  return squared(p, {a.first + t * ex, a.second + t * ey});
}

}  // namespace

std::vector<PathPoint> simplify_polyline(std::span<const PathPoint> points, double tolerance, bool keep_repeated_last) {
  if (points.size() < 3) return {points.begin(), points.end()};
  const double tol2 = tolerance * tolerance;
  std::vector<PathPoint> radial{points.front()};
  bool kept_last = false;
  for (std::size_t i = 1; i < points.size(); ++i) {
    kept_last = squared(points[i], radial.back()) > tol2;
    if (kept_last) radial.push_back(points[i]);
  }
  // The end point is kept even within the tolerance, unless it repeats the last kept point and the
  // caller does not want that.
  if (!kept_last && (points.back() != radial.back() || keep_repeated_last)) radial.push_back(points.back());
  if (radial.size() < 3) return radial;
  // Iterative Ramer-Douglas-Peucker: a stack of spans, so a long stroke cannot overflow the call stack.
  std::vector<bool> keep(radial.size(), false);
  keep.front() = keep.back() = true;
  std::vector<std::pair<std::size_t, std::size_t>> spans{{0, radial.size() - 1}};
  while (!spans.empty()) {
    const auto [first, last] = spans.back();
    spans.pop_back();
    double best = 0.0;
    std::size_t at = 0;
    for (std::size_t i = first + 1; i < last; ++i) {
      const double d = squared_to_segment(radial[i], radial[first], radial[last]);
      if (d > best) {
        best = d;
        at = i;
      }
    }
    if (best > tol2) {
      // Both halves are shorter than the span they replace, so the loop ends.
      keep[at] = true;
      spans.emplace_back(first, at);
      spans.emplace_back(at, last);
    }
  }
  std::vector<PathPoint> out;
  for (std::size_t i = 0; i < radial.size(); ++i) {
    if (keep[i]) out.push_back(radial[i]);
  }
  return out;
}

}  // namespace tarvel::utils
