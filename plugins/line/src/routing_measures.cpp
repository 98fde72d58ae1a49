/*
 * Measures connector paths and gives small geometric helpers for rectangles and segments. The
 * counters work alike: they take the path's bounding box, pass over what lies clear of it, and
 * test the rest segment by segment, counting each obstacle or connector at most once. Nothing is
 * stored between calls, and an empty path has no bounds and scores zero.
 */
#include "tarvel/plugins/line/routing_measures.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/plugins/line-element/point_math.hpp"

namespace tarvel::plugin_line {

using namespace plugin_line_element;

namespace {

// The sign tells on which side of u the vector v lies. The size is an area that grows with both
// lengths, so the 0.5 limits in segments_meet are not distances.
float cross(LinePoint u, LinePoint v) { return u.first * v.second - u.second * v.first; }

bool segments_meet(LinePoint a0, LinePoint a1, LinePoint b0, LinePoint b1) {
  for (LinePoint a : {a0, a1}) {
    for (LinePoint b : {b0, b1}) {
      // Ends within half a unit of each other (0.25 is the square) do not count as a meeting, so
      // connectors that share an end point are not a crossing.
      if (length_sq(a - b) <= 0.25f) return false;
    }
  }
  // m and o place b's ends against the line through a; t and u place a's ends against b. For a
  // from (0,0) to (10,0) and b from (5,-5) to (5,5) they are -50, 50, 50 and -50: both straddle,
  // so the segments cross.
  const float m = cross(a1 - a0, b0 - a0), o = cross(a1 - a0, b1 - a0);
  const float t = cross(b1 - b0, a0 - b0), u = cross(b1 - b0, a1 - b0);
  const bool straddles_b = (m > 0.5f && o < -0.5f) || (m < -0.5f && o > 0.5f);
  const bool straddles_a = (t > 0.5f && u < -0.5f) || (t < -0.5f && u > 0.5f);
  if (straddles_a && straddles_b) return true;
  // Touching case: a near-zero product only puts an end on the other's endless line, and the box
  // test then confines it to the segment.
  return (std::fabs(m) <= 0.5f && point_in_segment_box(b0, a0, a1)) ||
         (std::fabs(o) <= 0.5f && point_in_segment_box(b1, a0, a1)) ||
         (std::fabs(t) <= 0.5f && point_in_segment_box(a0, b0, b1)) ||
         (std::fabs(u) <= 0.5f && point_in_segment_box(a1, b0, b1));
}

}  // namespace

// Edges count, so rectangles that merely touch intersect. A NaN coordinate makes the answer false.
bool rect_intersects(const core::Rect& r, const core::Rect& s) {
  return s.max_x >= r.min_x && r.max_x >= s.min_x && s.max_y >= r.min_y && r.max_y >= s.min_y;
}

// The half unit gives a level or upright segment's flat box some thickness. Only the box is
// tested: a point far off a diagonal can pass, so callers need a separate test against the line.
bool point_in_segment_box(LinePoint p, LinePoint a, LinePoint b) {
  return p.first >= std::fmin(a.first, b.first) - 0.5f && p.first <= std::fmax(a.first, b.first) + 0.5f &&
         p.second >= std::fmin(a.second, b.second) - 0.5f && p.second <= std::fmax(a.second, b.second) + 0.5f;
}

std::size_t count_path_obstacle_hits(std::span<const LinePoint> path, std::span<const core::Rect> rects) {
  const auto bounds = path_bounds(path);
  if (!bounds) return 0;
  std::size_t count = 0;
  for (const auto& rect : rects) {
    if (!rect_intersects(rect, *bounds)) continue;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      if (segment_hits_rect_interior(path[i], path[i + 1], rect)) {
        ++count;
        // Stops at the first hit, so a path that enters the same rectangle twice still adds one.
        break;
      }
    }
  }
  return count;
}

// Obstacles with an outline skip the box rejection and go straight to the segment tests.
std::size_t count_route_obstacle_hits(std::span<const LinePoint> path, std::span<const RouteObstacle> obstacles) {
  const auto bounds = path_bounds(path);
  if (!bounds) return 0;
  std::size_t count = 0;
  for (const auto& obstacle : obstacles) {
    // A segment hits a rectangle only where its own box meets it.
    if (!obstacle.outline && !rect_intersects(obstacle.rect, *bounds)) continue;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      if (segment_hits_obstacle(path[i], path[i + 1], obstacle)) {
        ++count;
        break;
      }
    }
  }
  return count;
}

namespace {

// Whether the path, whose box grown by 8 is `grown`, crosses the other connector.
bool crosses(std::span<const LinePoint> path, const core::Rect& grown, const NeighbourConnectorPath& other) {
  // The margin of 8 exceeds the half unit segments_meet tolerates, so this rejection loses no near
  // touch.
  if (!rect_intersects(other.bounds, grown)) return false;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    for (std::size_t j = 0; j + 1 < other.points.size(); ++j) {
      if (segments_meet(path[i], path[i + 1], other.points[j], other.points[j + 1])) return true;
    }
  }
  return false;
}

std::optional<core::Rect> crossing_reach(std::span<const LinePoint> path) {
  const auto bounds = path_bounds(path);
  if (!bounds) return std::nullopt;
  return core::Rect{bounds->min_x - 8, bounds->min_y - 8, bounds->max_x + 8, bounds->max_y + 8};
}

}  // namespace

std::size_t count_connector_crossings(std::span<const LinePoint> path,
                                      std::span<const NeighbourConnectorPath> neighbours) {
  const auto grown = crossing_reach(path);
  if (!grown) return 0;
  std::size_t count = 0;
  for (const auto& other : neighbours) count += crosses(path, *grown, other) ? 1 : 0;
  return count;
}

// Takes pointers so that a selection of paths can be counted without copying them; none may be
// null.
std::size_t count_connector_crossings(std::span<const LinePoint> path,
                                      std::span<const NeighbourConnectorPath* const> neighbours) {
  const auto grown = crossing_reach(path);
  if (!grown) return 0;
  std::size_t count = 0;
  for (const NeighbourConnectorPath* other : neighbours) count += crosses(path, *grown, *other) ? 1 : 0;
  return count;
}

// Counts changes between mostly horizontal and mostly vertical segments. (0,0), (10,0), (10,5),
// (20,5) has two bends; doubling straight back along one axis adds none, and an exact diagonal
// counts as horizontal.
std::size_t count_bends(std::span<const LinePoint> path) {
  std::size_t bends = 0;
  std::optional<bool> previous_horizontal;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const LinePoint d = path[i + 1] - path[i];
    // Segments up to 0.01 long are passed over without touching the previous direction, so
    // repeated points neither add nor hide a bend.
    if (length_sq(d) <= 1e-4f) continue;
    const bool horizontal = std::fabs(d.first) >= std::fabs(d.second);
    if (previous_horizontal && *previous_horizontal != horizontal) ++bends;
    previous_horizontal = horizontal;
  }
  return bends;
}

float path_length(std::span<const LinePoint> path) {
  float total = 0.0f;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) total += distance(path[i], path[i + 1]);
  return total;
}

std::optional<core::Rect> path_bounds(std::span<const LinePoint> path) {
  if (path.empty()) return std::nullopt;
  core::Rect r{path[0].first, path[0].second, path[0].first, path[0].second};
  for (const auto& p : path) {
    // fmin and fmax pass over a NaN when the other value is a number.
    r.min_x = std::fmin(r.min_x, p.first);
    r.min_y = std::fmin(r.min_y, p.second);
    r.max_x = std::fmax(r.max_x, p.first);
    r.max_y = std::fmax(r.max_y, p.second);
  }
  return r;
}

// Deviations up to one unit still count as straight, and the length is then the extent along the
// axis: a step of (0.5, -20) gives sign -1, vertical, 20. A step of (1, 1) satisfies both tests
// and is vertical because that one comes first.
SegmentAxis segment_axis(LinePoint a, LinePoint b) {
  const LinePoint d = b - a;
  if (length(d) <= 1.0f) return {1.0f, SegmentAxisKind::neither, length(d)};
  if (std::fabs(d.first) <= 1.0f) return {d.second < 0 ? -1.0f : 1.0f, SegmentAxisKind::vertical, std::fabs(d.second)};
  if (std::fabs(d.second) <= 1.0f) return {d.first < 0 ? -1.0f : 1.0f, SegmentAxisKind::horizontal, std::fabs(d.first)};
  return {1.0f, SegmentAxisKind::neither, length(d)};
}

// t runs from the minimum to the maximum coordinate on every side, and the top is max_y. On the
// rectangle (0,0) to (100,40), the right side at 0.25 is (100,10). An unlisted side value falls to
// the left.
LinePoint rect_side_point(const core::Rect& r, BindingSide side, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  const float x = r.min_x + t * (r.max_x - r.min_x), y = r.min_y + t * (r.max_y - r.min_y);
  switch (side) {
    case kSideTop: return {x, r.max_y};
    case kSideRight: return {r.max_x, y};
    case kSideBottom: return {x, r.min_y};
    default: return {r.min_x, y};
  }
}

core::Rect union_target_rects(core::Rect bounds, const std::optional<core::Rect>& start,
                              const std::optional<core::Rect>& end) {
  for (const auto* r : {&start, &end}) {
    if (!*r) continue;
    bounds.min_x = std::fmin(bounds.min_x, (*r)->min_x);
    bounds.min_y = std::fmin(bounds.min_y, (*r)->min_y);
    bounds.max_x = std::fmax(bounds.max_x, (*r)->max_x);
    bounds.max_y = std::fmax(bounds.max_y, (*r)->max_y);
  }
  return bounds;
}

}  // namespace tarvel::plugin_line
