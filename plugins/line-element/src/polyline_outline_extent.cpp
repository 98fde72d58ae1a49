/*
 * Computes the axis-aligned extent of a polyline, as minimum x and y followed by maximum x and y.
 * The box starts with the first point and grows by one segment at a time, including the closing
 * one, with curved segments also adding the points where they turn. Sharp corners then add their
 * outer mitre tips, which is the one place where thickness enters the result.
 */
#include <algorithm>
#include <cmath>

#include "tarvel/plugins/line-element/bounds.hpp"

namespace tarvel::plugin_line_element {

namespace {

struct Box {
  // The inverted infinite limits let the first added point set all four sides.
  float min_x = INFINITY, min_y = INFINITY, max_x = -INFINITY, max_y = -INFINITY;
  void add(float x, float y) {
    min_x = std::fmin(min_x, x);
    min_y = std::fmin(min_y, y);
    max_x = std::fmax(max_x, x);
    max_y = std::fmax(max_y, y);
  }
};

// The parameters in (0, 1) where one coordinate of the cubic p0..p3 turns.
void add_cubic_extremes(float p0, float p1, float p2, float p3, float* ts, int& count) {
  // These are the coefficients of the derivative divided by 3, a * t^2 + b * t + c. For values 0,
  // 1, 1, 0 they are 0, -2 and 1, so the linear branch finds the turn at t = 0.5.
  const double a = -p0 + 3.0 * p1 - 3.0 * p2 + p3;
  const double b = 2.0 * (p0 - 2.0 * p1 + p2);
  const double c = p1 - p0;
  auto keep = [&](double t) {
    if (t > 0.0 && t < 1.0) ts[count++] = static_cast<float>(t);
  };
  if (std::fabs(a) < 1e-12) {
    if (std::fabs(b) > 1e-12) keep(-c / b);
    return;
  }
  const double d = b * b - 4.0 * a * c;
  if (d < 0.0) return;
  const double r = std::sqrt(d);
  keep((-b + r) / (2.0 * a));
  keep((-b - r) / (2.0 * a));
}

// Handles are offsets from their own points, and a missing one falls back to the point itself.
// Only q is added, because p is already in the box from the step before.
void add_segment(Box& box, LinePoint p, LinePoint q, const std::optional<LinePoint>& out,
                 const std::optional<LinePoint>& in) {
  box.add(q.first, q.second);
  if (!out && !in) return;
  const LinePoint c1 = out ? LinePoint{p.first + out->first, p.second + out->second} : p;
  const LinePoint c2 = in ? LinePoint{q.first + in->first, q.second + in->second} : q;
  // Each coordinate has at most two turning points, so four places are enough.
  float ts[4];
  int count = 0;
  add_cubic_extremes(p.first, c1.first, c2.first, q.first, ts, count);
  add_cubic_extremes(p.second, c1.second, c2.second, q.second, ts, count);
  for (int i = 0; i < count; ++i) {
    const float t = ts[i], u = 1.0f - t;
    const float w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
    box.add(w0 * p.first + w1 * c1.first + w2 * c2.first + w3 * q.first,
            w0 * p.second + w1 * c1.second + w2 * c2.second + w3 * q.second);
  }
}

std::optional<LinePoint> unit_direction(float x, float y) {
  const float len = std::sqrt(x * x + y * y);
  if (!(len > 0.0f)) return std::nullopt;
  return LinePoint{x / len, y / len};
}

// The outer mitre point of the corner at `p`, its edges coming from `prev` and going to `next`.
void add_mitre(Box& box, LinePoint prev, LinePoint p, LinePoint next, float thickness) {
  const auto d1 = unit_direction(p.first - prev.first, p.second - prev.second);
  const auto d2 = unit_direction(next.first - p.first, next.second - p.second);
  if (!d1 || !d2) return;
  // The difference of the two directions points to the outside of the turn.
  const auto dir = unit_direction(d1->first - d2->first, d1->second - d2->second);
  if (!dir) return;  // straight on: no corner
  const float cos_turn = std::clamp(d1->first * d2->first + d1->second * d2->second, -1.0f, 1.0f);
  const float cos_half = std::sqrt((1.0f + cos_turn) / 2.0f);
  const float half = thickness / 2.0f;
  // A right angle at thickness 2 gives 1 / 0.707, about 1.41. The cap of five half widths takes
  // over at sharp turns, and the 0.1 floor avoids dividing by zero on a full reversal.
  const float distance = std::fmin(half / std::fmax(cos_half, 0.1f), 5.0f * half);
  box.add(p.first + dir->first * distance, p.second + dir->second * distance);
}

}  // namespace

std::array<float, 4> polyline_outline_extent(const PolylineGeometry& path) {
  const auto& pts = path.points;
  if (pts.empty()) return {0, 0, 0, 0};
  // Handles pair with points by index, so a list of another length is ignored and the segments
  // count as straight.
  const bool with_handles = path.handles && path.handles->size() == pts.size();
  auto handle = [&](std::size_t i) -> const PointHandles* { return with_handles ? &(*path.handles)[i] : nullptr; };
  Box box;
  box.add(pts[0].first, pts[0].second);
  for (std::size_t i = 1; i < pts.size(); ++i) {
    const auto* h0 = handle(i - 1);
    const auto* h1 = handle(i);
    add_segment(box, pts[i - 1], pts[i], h0 ? h0->out : std::nullopt, h1 ? h1->in : std::nullopt);
  }
  if (path.closed && pts.size() > 1) {
    const auto* h0 = handle(pts.size() - 1);
    const auto* h1 = handle(0);
    add_segment(box, pts.back(), pts.front(), h0 ? h0->out : std::nullopt, h1 ? h1->in : std::nullopt);
  }
  const bool no_handles = !path.handles || path.handles->empty();
  const bool mitred = pts.size() > 2 && no_handles && !path.joint_rounded && path.pattern <= 1 && !path.round_caps;
  if (mitred) {
    // A ring (closed, or ending where it began) has a corner at every point.
    const bool ring_end = pts.front() == pts.back();
    // The repeated last point is left out; otherwise the seam would have an edge of no length and
    // add_mitre would skip that corner.
    const std::size_t n = ring_end ? pts.size() - 1 : pts.size();
    const bool cyclic = path.closed || ring_end;
    for (std::size_t i = 0; i < n; ++i) {
      // The two ends of an open path have no corner.
      if (!cyclic && (i == 0 || i + 1 == n)) continue;
      add_mitre(box, pts[(i + n - 1) % n], pts[i], pts[(i + 1) % n], path.thickness);
    }
  }
  return {box.min_x, box.min_y, box.max_x, box.max_y};
}

}  // namespace tarvel::plugin_line_element
