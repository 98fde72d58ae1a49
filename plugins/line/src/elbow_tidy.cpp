/*
 * Turns rough point lists into tidy elbow paths and fits finished routes to their real end points.
 * Tidying sets the end stubs, then either centres the middle leg between facing sides or squares,
 * simplifies and straightens the path. Fitting attaches the outline points, repairs the stubs in
 * two different ways and accepts only a path that passes route_fits_ends. Several steps ignore
 * obstacles, so callers must weigh the result afterwards, as the route search does by scoring it.
 * The tolerances differ by step, from 0.001 for a final check to 1 for collinear points.
 */
#include "tarvel/plugins/line/elbow_tidy.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/plugins/line-element/path_operations.hpp"
#include "tarvel/plugins/line-element/point_math.hpp"
#include "tarvel/plugins/line/routing_measures.hpp"

namespace tarvel::plugin_line {

using namespace plugin_line_element;

namespace {

bool vertical_side(BindingSide side) { return side == kSideTop || side == kSideBottom; }

bool facing(BindingSide s, BindingSide e) {
  return (s == kSideRight && e == kSideLeft) || (s == kSideLeft && e == kSideRight) ||
         (s == kSideTop && e == kSideBottom) || (s == kSideBottom && e == kSideTop);
}

// Drops points within 0.5 (squared distance at most 0.25) of the last kept one.
// In place: the kept points move down over the dropped ones.
void drop_near_duplicates(Path& path) {
  if (path.empty()) return;
  std::size_t kept = 1;
  for (std::size_t i = 1; i < path.size(); ++i)
    if (length_sq(path[i] - path[kept - 1]) > 0.25f) path[kept++] = path[i];
  path.resize(kept);
}

// Zero counts as positive, so a stub of no length still gets a direction.
float sign_of(float v) { return v >= 0.0f ? 1.0f : -1.0f; }

}  // namespace

// Puts one corner into each slanted segment. Without a side to follow, the longer direction goes
// first: (0,0) to (100,30) gets its corner at (100,0).
Path orthogonalize_path(std::span<const LinePoint> path, BindingSide s, BindingSide e) {
  if (path.size() < 2) return Path(path.begin(), path.end());
  Path out;
  // Each segment adds its end and at most one corner.
  out.reserve(2 * path.size() - 1);
  out.push_back(path.front());
  const std::size_t segments = path.size() - 1;
  for (std::size_t i = 0; i < segments; ++i) {
    const LinePoint a = path[i];
    const LinePoint b = path[i + 1];
    const float dx = b.first - a.first;
    const float dy = b.second - a.second;
    bool vertical_first = std::fabs(dx) < std::fabs(dy);
    if (i == 0 && s != kNoSide) vertical_first = vertical_side(s);
    // Tested after the start side, so for a path of one segment the end's side overrides the
    // start's.
    if (i + 1 == segments && e != kNoSide) vertical_first = vertical_side(e);
    // A drift of up to half a unit on either axis counts as straight and gets no corner, which
    // would make a tiny step.
    if (std::fabs(dx) > 0.5f && std::fabs(dy) > 0.5f) {
      const LinePoint corner = vertical_first ? LinePoint{a.first, b.second} : LinePoint{b.first, a.second};
      if (length_sq(corner - a) > 0.25f) out.push_back(corner);
    }
    out.push_back(b);
  }
  drop_near_duplicates(out);
  return out;
}

// Removes needless points in two passes without regard to obstacles. The keep flags protect the
// second and the second-last point, which are the stub ends when tidy_elbow_path calls this.
Path simplify_elbow_path(std::span<const LinePoint> path, bool keep_start, bool keep_end) {
  Path p(path.begin(), path.end());
  drop_near_duplicates(p);
  const auto near = [](float u, float v) { return std::fabs(u - v) <= 0.5f; };
  for (bool removed = true; removed && p.size() > 2;) {
    removed = false;
    for (std::size_t f = 1; f + 1 < p.size();) {
      if ((keep_start && f == 1) || (keep_end && f + 2 == p.size())) {
        ++f;
        continue;
      }
      const LinePoint a = p[f - 1], c = p[f], b = p[f + 1];
      // Neighbours that share a coordinate can be joined directly, whether the middle point lies
      // between them, overshoots them or sticks out sideways.
      if (near(a.first, b.first) || near(a.second, b.second) || (near(c.first, b.first) && near(a.first, c.first)) ||
          (near(a.second, c.second) && near(c.second, b.second))) {
        p.erase(p.begin() + static_cast<long>(f));
        removed = true;
        // Steps back by one because the removal gives the previous point a new neighbour and may
        // make it removable too.
        f = std::max<std::size_t>(f - 1, 1);
        continue;
      }
      ++f;
    }
  }
  const std::size_t first = keep_start ? 1 : 0;
  // Cuts detours of two points: in (0,0), (0,20), (50,20), (50,0) the outer points share y, so the
  // two between them go. Starting at index 1 keeps the start stub, since the earliest point
  // removed is then index 2.
  for (bool removed = true; removed && p.size() > 3;) {
    removed = false;
    for (std::size_t n = first; n + 3 < p.size();) {
      // The window touching the last point would remove the end stub with it.
      if (keep_end && n + 3 == p.size() - 1) break;
      if (near(p[n].first, p[n + 3].first) || near(p[n].second, p[n + 3].second)) {
        p.erase(p.begin() + static_cast<long>(n) + 1, p.begin() + static_cast<long>(n) + 3);
        removed = true;
        n = n > first ? n - 1 : first;
        continue;
      }
      ++n;
    }
  }
  return p;
}

// Drops inner points whose two neighbours lie within one unit of them on the same axis. The first
// and last points stay, and after a removal the same index is tested again with its new neighbour.
void drop_collinear_points(Path& path) {
  if (path.size() <= 2) return;
  for (std::size_t i = 1; i + 1 < path.size();) {
    const LinePoint a = path[i - 1], p = path[i], b = path[i + 1];
    const bool along_x = std::fabs(a.first - p.first) < 1.0f && std::fabs(p.first - b.first) < 1.0f;
    const bool along_y = std::fabs(a.second - p.second) < 1.0f && std::fabs(p.second - b.second) < 1.0f;
    if (along_x || along_y) {
      path.erase(path.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
}

// Looks at the four points at one end for a short sideways step between two legs running the same
// way, and replaces the step by a single corner. At the start, (0,0), (40,0), (40,10), (100,10),
// (100,80) becomes (0,0), (100,0), (100,80). Gives nothing when there is no such step or the
// change does not pay.
std::optional<Path> straighten_end_jog(std::span<const LinePoint> path, BindingSide s, BindingSide e,
                                       std::span<const core::Rect> rects, bool at_start) {
  const std::size_t n = path.size();
  if (n <= 3) return std::nullopt;
  const std::size_t w0 = at_start ? 0 : n - 4;
  const LinePoint p0 = path[w0], p1 = path[w0 + 1], p2 = path[w0 + 2], p3 = path[w0 + 3];
  const SegmentAxis a1 = segment_axis(p0, p1), a2 = segment_axis(p1, p2), a3 = segment_axis(p2, p3);
  using K = SegmentAxisKind;
  if (a1.kind == K::neither || a2.kind == K::neither || a3.kind == K::neither) return std::nullopt;
  // The middle leg may be at most 32 long, and the outer legs must agree in axis and sign; legs
  // running opposite ways form a U, which is no jog.
  if (a1.kind != a3.kind || a2.kind == a1.kind || a2.length > 32.0f || std::fabs(a1.sign - a3.sign) > 1.0f)
    return std::nullopt;
  const bool a1_vertical = a1.kind == K::vertical;
  // The corner is placed so that the leg at the path's end keeps its direction and takes over the
  // whole run.
  const LinePoint corner = at_start ? (a1_vertical ? LinePoint{p0.first, p3.second} : LinePoint{p3.first, p0.second})
                                    : (a1_vertical ? LinePoint{p3.first, p0.second} : LinePoint{p0.first, p3.second});
  const BindingSide side = at_start ? s : e;
  if (side != kNoSide) {
    const SegmentAxis end_axis = at_start ? segment_axis(p0, corner) : segment_axis(corner, p3);
    const K want = vertical_side(side) ? K::vertical : K::horizontal;
    // A straightened path must still meet the bound side squarely, not run along it.
    if (end_axis.kind != want) return std::nullopt;
  }
  Path out(path.begin(), path.begin() + static_cast<long>(w0));
  out.push_back(p0);
  if (length_sq(corner - p0) > 1.0f && length_sq(corner - p3) > 1.0f) out.push_back(corner);
  out.push_back(p3);
  out.insert(out.end(), path.begin() + static_cast<long>(w0) + 4, path.end());
  drop_collinear_points(out);
  if (!rects.empty() && count_path_obstacle_hits(out, rects) > count_path_obstacle_hits(path, rects))
    return std::nullopt;
  // Fewer bends are accepted even if the path gets longer; otherwise it must be more than one unit
  // shorter, so rounding alone never counts as a gain.
  if (count_bends(out) < count_bends(path) || path_length(path) > path_length(out) + 1.0f) return out;
  return std::nullopt;
}

// Repeats until neither end improves. This terminates because each replacement puts at most three
// points in place of four. The start goes first only when it alone has a side.
void straighten_end_jogs(Path& path, BindingSide s, BindingSide e, std::span<const core::Rect> rects) {
  const bool end_first = s == kNoSide || e != kNoSide;
  for (bool changed = true; changed;) {
    changed = false;
    for (const bool at_start : {!end_first, end_first}) {
      if (auto next = straighten_end_jog(path, s, e, rects, at_start)) {
        path = std::move(*next);
        changed = true;
      }
    }
  }
}

void tidy_elbow_path(Path& path, BindingSide s, const TargetTransform& start, BindingSide e,
                     const TargetTransform& end, std::span<const core::Rect> rects) {
  enforce_elbow_end_stubs(path, s, start, e, end);
  // Counted after the stubs are set, since that step can change the number of points.
  const std::size_t n = path.size();
  if (n > 3 && s != kNoSide && e != kNoSide && facing(s, e)) {
    const LinePoint p0 = path[0], p1 = path[1], q = path[n - 2], pn = path[n - 1];
    Path candidate;
    if (!vertical_side(s)) {
      // Each stub is capped at 45% of the gap so the two cannot pass each other. With ends at x =
      // 0 and 100 and stubs of 45, x0 is 45, xn is 55 and the middle leg runs at x = 50.
      const float x0 = p0.first + sign_of(p1.first - p0.first) *
                                      std::min(std::fabs(p1.first - p0.first), 0.45f * std::fabs(pn.first - p0.first));
      const float xn = pn.first + sign_of(q.first - pn.first) *
                                      std::min(std::fabs(q.first - pn.first), 0.45f * std::fabs(p0.first - pn.first));
      const float m = (x0 + xn) / 2.0f;
      candidate = {p0, {x0, p1.second}, {m, p1.second}, {m, q.second}, {xn, q.second}, pn};
    } else {
      const float y0 = p0.second + sign_of(p1.second - p0.second) *
                                       std::min(std::fabs(p1.second - p0.second), 0.45f * std::fabs(pn.second - p0.second));
      const float yn = pn.second + sign_of(q.second - pn.second) *
                                       std::min(std::fabs(q.second - pn.second), 0.45f * std::fabs(p0.second - pn.second));
      const float m = (y0 + yn) / 2.0f;
      candidate = {p0, {p1.first, y0}, {p1.first, m}, {q.first, m}, {q.first, yn}, pn};
    }
    drop_collinear_points(candidate);
    // The centred path must be no worse in hits and bends and at most one unit longer. Nearly
    // aligned ends collapse below four points and take the general way below.
    if (count_path_obstacle_hits(candidate, rects) <= count_path_obstacle_hits(path, rects) &&
        count_bends(candidate) <= count_bends(path) && path_length(candidate) <= path_length(path) + 1.0f &&
        candidate.size() >= 4) {
      path = std::move(candidate);
      return;
    }
  }
  // Simplifying first with the stubs protected keeps detours from being cut through them; only
  // then may a stub merge with the leg that continues it.
  path = simplify_elbow_path(orthogonalize_path(path, s, e), s != kNoSide, e != kNoSide);
  drop_collinear_points(path);
  straighten_end_jogs(path, s, e, rects);
}

void attach_end_points(Path& path, const std::optional<LinePoint>& start_point, const std::optional<LinePoint>& end_point,
                       BindingSide s, BindingSide e) {
  // A path already starting within half a unit of the point keeps its own first point, which
  // avoids a tiny extra leg.
  if (start_point && (path.empty() || length_sq(path.front() - *start_point) > 0.25f))
    path.insert(path.begin(), *start_point);
  if (end_point && (path.empty() || length_sq(path.back() - *end_point) > 0.25f)) path.push_back(*end_point);
  if (!path.empty()) {
    Path out{path.front()};
    for (std::size_t i = 1; i < path.size(); ++i)
      if (!(length_sq(path[i] - out.back()) < 0.25f)) out.push_back(path[i]);
    path = std::move(out);
  }
  drop_collinear_points(path);
  // Without rectangles the hit test is skipped here; fit_route_to_end_points checks the obstacles
  // at the end through route_fits_ends.
  straighten_end_jogs(path, s, e, {});
}

// The final test of a fitted route: each segment is axis-parallel to within 0.001, both ends leave
// outward with enough stub, and no obstacle is hit.
bool route_fits_ends(std::span<const LinePoint> path, BindingSide s, const TargetTransform& start, BindingSide e,
                     const TargetTransform& end, std::span<const RouteObstacle> obstacles) {
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (!(std::fabs(path[i + 1].first - path[i].first) <= 0.001f ||
          std::fabs(path[i + 1].second - path[i].second) <= 0.001f))
      return false;
  }
  return ends_leave_sides_outward(path, s, start, e, end) && ends_have_stub_length(path, s, start, e, end) &&
         count_route_obstacle_hits(path, obstacles) == 0;
}

std::optional<Path> fit_route_to_end_points(std::span<const LinePoint> path, const std::optional<LinePoint>& start_point,
                                            const std::optional<LinePoint>& end_point, BindingSide s,
                                            const TargetTransform& start, BindingSide e, const TargetTransform& end,
                                            std::span<const RouteObstacle> obstacles) {
  // Shifting the existing corners is tried first because it keeps the route's shape; rebuilding
  // the stubs is the second choice. Each try starts from a fresh copy, so a failed one leaves no
  // trace.
  for (const bool extend : {true, false}) {
    Path p(path.begin(), path.end());
    attach_end_points(p, start_point, end_point, s, e);
    if (extend) {
      extend_end_stubs(p, s, start, e, end);
    } else {
      enforce_elbow_end_stubs(p, s, start, e, end);
    }
    insert_elbow_corners(p);
    drop_collinear_points(p);
    if (route_fits_ends(p, s, start, e, end, obstacles)) return p;
  }
  return std::nullopt;
}

}  // namespace tarvel::plugin_line
