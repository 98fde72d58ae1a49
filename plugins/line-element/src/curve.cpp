/*
 * Evaluates, measures and searches cubic curves, single lines and polylines. Positions along a
 * path are fractions of its length, not curve parameters: the point functions turn a fraction into
 * a point and the nearest functions turn a point back into a fraction. Both work from sampled
 * chord lengths, so a round trip on a curve is close but not exact. Polyline code asks
 * segment_cubic whether a segment is curved and treats a missing answer as straight. Handles are
 * offsets from their own point, not positions.
 */
#include "tarvel/plugins/line-element/curve.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "tarvel/plugins/line-element/point_math.hpp"
#include "tarvel/plugins/line-element/path_operations.hpp"

namespace tarvel::plugin_line_element {

namespace {

constexpr float kMaxF32 = std::numeric_limits<float>::max();

// L[0..32]: cumulative lengths of 32 chords at t = k/32.
std::array<float, 33> arc_table(const Cubic& c) {
  // Entry 0 stays 0 and the entries never decrease, which lets callers take the first one that
  // reaches a target length.
  std::array<float, 33> table{};
  LinePoint prev = c.p0;
  for (int k = 1; k <= 32; ++k) {
    const LinePoint q = cubic_bezier_point(static_cast<float>(k) / 32.0f, c.p0, c.c1, c.c2, c.p1);
    table[k] = table[k - 1] + distance(q, prev);
    prev = q;
  }
  return table;
}

// Chords cut corners, so the sum does not exceed the true length beyond rounding; more chords
// bring it closer.
float chord_length(const Cubic& c, int chords) {
  float total = 0.0f;
  LinePoint prev = c.p0;
  for (int k = 1; k <= chords; ++k) {
    const LinePoint q = cubic_bezier_point(static_cast<float>(k) / static_cast<float>(chords), c.p0, c.c1, c.c2, c.p1);
    total += distance(q, prev);
    prev = q;
  }
  return total;
}

LinePoint at(const Cubic& c, float t) { return cubic_bezier_point(t, c.p0, c.c1, c.c2, c.p1); }

}  // namespace

LinePoint cubic_bezier_point(float t, LinePoint p0, LinePoint c1, LinePoint c2, LinePoint p1) {
  const float u = 1.0f - t;
  const float w0 = u * u * u, w1 = 3.0f * u * u * t, w2 = 3.0f * u * t * t, w3 = t * t * t;
  return {w0 * p0.first + w1 * c1.first + w2 * c2.first + w3 * p1.first,
          w0 * p0.second + w1 * c1.second + w2 * c2.second + w3 * p1.second};
}

// Halves the curve by repeated midpoints, and m is the curve's own point at t = 0.5. On one axis,
// 0, 10, 10, 0 gives a = 5, g = 10, f = 5, then d = e = m = 7.5. Together the halves trace the
// original curve.
std::pair<Cubic, Cubic> split_cubic_half(LinePoint p0, LinePoint c1, LinePoint c2, LinePoint p1) {
  const LinePoint a = midpoint(p0, c1), g = midpoint(c1, c2), f = midpoint(c2, p1);
  const LinePoint d = midpoint(a, g), e = midpoint(g, f), m = midpoint(d, e);
  return {Cubic{p0, a, d, m}, Cubic{m, e, f, p1}};
}

// The point shared by both halves appears once, at index 3.
std::array<LinePoint, 7> split_cubic_half_2(LinePoint p0, LinePoint p1, LinePoint p2, LinePoint p3) {
  const auto [first, second] = split_cubic_half(p0, p1, p2, p3);
  return {first.p0, first.c1, first.c2, first.p1, second.c1, second.c2, second.p1};
}

float cubic_arc_length(LinePoint p0, LinePoint c1, LinePoint c2, LinePoint p1) {
  return chord_length(Cubic{p0, c1, c2, p1}, 16);
}

// Finds the chord in which the target length falls and interpolates t inside it, so equal steps of
// f give nearly equal distances along the curve. Fractions at or beyond the ends return the exact
// end points.
LinePoint cubic_point_at_fraction(LinePoint p0, LinePoint c1, LinePoint c2, LinePoint p1, float f) {
  if (f <= 0.0f) return p0;
  if (f >= 1.0f) return p1;
  const Cubic c{p0, c1, c2, p1};
  const auto table = arc_table(c);
  const float target = f * table[32];
  for (int k = 1; k <= 32; ++k) {
    if (table[k] >= target) {
      const float seg = table[k] - table[k - 1];
      // A chord of almost no length cannot be divided by, so its start is used. A curve collapsed
      // to one point ends up here and returns p0.
      const float r = seg > 1e-4f ? (target - table[k - 1]) / seg : 0.0f;
      const float t0 = static_cast<float>(k - 1) / 32.0f, t1 = static_cast<float>(k) / 32.0f;
      return at(c, t0 + (t1 - t0) * r);
    }
  }
  return p1;
}

LinePoint line_point_at_fraction(const LineGeometry& line, float f) {
  // A straight line does not clamp f, so fractions outside 0 to 1 extend past its ends; the curved
  // branch clamps.
  if (!line.is_cubic()) return line.start() + (line.end() - line.start()) * f;
  const Cubic c{line.start(), *line.ctrl1, *line.ctrl2, line.end()};
  const auto table = arc_table(c);
  if (table[32] < 1e-4f) return line.start();
  const float target = std::clamp(f, 0.0f, 1.0f) * table[32];
  for (int i = 0; i < 32; ++i) {
    if (table[i + 1] >= target) {
      const float seg = table[i + 1] - table[i];
      const float r = std::fabs(seg) < 1e-4f ? 0.0f : (target - table[i]) / seg;
      return at(c, (static_cast<float>(i) + r) / 32.0f);
    }
  }
  return line.end();
}

// A segment is curved if its start has an out handle and its end an in handle. An index past the
// points or the handle list also yields no curve. A point at (10, 0) with out handle (5, 0) puts
// the first control point at (15, 0).
std::optional<Cubic> segment_cubic(std::span<const LinePoint> points, const std::optional<HandleList>& handles,
                                   std::size_t i) {
  if (!handles || i + 1 >= points.size() || i + 1 >= handles->size()) return std::nullopt;
  const auto& out = (*handles)[i].out;
  const auto& in = (*handles)[i + 1].in;
  if (!out || !in) return std::nullopt;
  return Cubic{points[i], points[i] + *out, points[i + 1] + *in, points[i + 1]};
}

// Walks the segments by length. With lengths 30 and 10, f = 0.9 gives target 36; the first segment
// ends at 30, so the second is used with r = 6 / 10 = 0.6. No points give the origin, and a path
// of almost no length gives its first point.
LinePoint polyline_point_at_fraction(std::span<const LinePoint> points, const std::optional<HandleList>& handles,
                                     float f) {
  if (points.empty()) return {0.0f, 0.0f};
  if (points.size() == 1) return points[0];
  const std::size_t segments = points.size() - 1;
  std::vector<float> lengths(segments);
  float total = 0.0f;
  for (std::size_t i = 0; i < segments; ++i) {
    const auto c = segment_cubic(points, handles, i);
    lengths[i] = c ? chord_length(*c, 16) : distance(points[i + 1], points[i]);
    total += lengths[i];
  }
  if (total < 1e-4f) return points[0];
  const float target = std::clamp(f, 0.0f, 1.0f) * total;
  std::size_t j = segments - 1;
  float acc = 0.0f;
  for (std::size_t i = 0; i < segments; ++i) {
    if (acc + lengths[i] >= target) {
      j = i;
      break;
    }
    // The last segment's length is left out, so acc remains the start of segment j even if no
    // segment reached the target.
    if (i + 1 < segments) acc += lengths[i];
  }
  const float r = lengths[j] > 1e-4f ? (target - acc) / lengths[j] : 0.0f;
  // r is a share of the segment, not a distance, so the curve's finer 32-chord table can be
  // applied to it directly.
  if (const auto c = segment_cubic(points, handles, j)) return cubic_point_at_fraction(c->p0, c->c1, c->c2, c->p1, r);
  return points[j] + (points[j + 1] - points[j]) * r;
}

LinePoint polyline_geometry_point_at_fraction(const PolylineGeometry& path, float f) {
  return polyline_point_at_fraction(path.points, polyline_handles(path), f);
}

// Projects onto a straight line, so (3, 4) against (0, 0) to (10, 0) gives 0.3. A curve is sampled
// at 65 parameters, and the first of equally near samples wins. A path of almost no length gives
// 0.5.
float line_nearest_fraction(const LineGeometry& line, LinePoint p) {
  if (!line.is_cubic()) {
    const LinePoint d = line.end() - line.start();
    const float len2 = length_sq(d);
    if (len2 < 1e-4f) return 0.5f;
    return std::clamp(dot(p - line.start(), d) / len2, 0.0f, 1.0f);
  }
  const Cubic c{line.start(), *line.ctrl1, *line.ctrl2, line.end()};
  int best_k = 0;
  float best = kMaxF32;
  for (int k = 0; k <= 64; ++k) {
    const float d2 = length_sq(at(c, static_cast<float>(k) / 64.0f) - p);
    if (d2 < best) {
      best = d2;
      best_k = k;
    }
  }
  // The best sample is a curve parameter; this second pass converts it to the share of length that
  // line_point_at_fraction expects.
  float total = 0.0f, to_best = 0.0f;
  LinePoint prev = c.p0;
  for (int k = 1; k <= 64; ++k) {
    const LinePoint q = at(c, static_cast<float>(k) / 64.0f);
    total += distance(q, prev);
    if (k <= best_k) to_best = total;
    prev = q;
  }
  if (total < 1e-4f) return 0.5f;
  return std::clamp(to_best / total, 0.0f, 1.0f);
}

// Keeps the length walked before each segment in acc, so the nearest hit becomes a distance from
// the start of the path. For (0, 0), (30, 0), (30, 10) and p = (33, 6), the second segment wins at
// t = 0.6, giving 36 / 40 = 0.9.
float polyline_nearest_fraction(std::span<const LinePoint> points, const std::optional<HandleList>& handles,
                                LinePoint p) {
  if (points.size() < 2) return 0.5f;
  float acc = 0.0f, best = kMaxF32, best_len = 0.0f;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    if (const auto c = segment_cubic(points, handles, i)) {
      float local = 0.0f, seg_best = kMaxF32, seg_best_len = 0.0f;
      LinePoint prev = c->p0;
      for (int k = 1; k <= 24; ++k) {
        const LinePoint q = at(*c, static_cast<float>(k) / 24.0f);
        local += distance(q, prev);
        prev = q;
        const float d2 = length_sq(q - p);
        if (d2 < seg_best) {
          seg_best = d2;
          seg_best_len = local;
        }
      }
      if (seg_best < best) {
        best = seg_best;
        best_len = acc + seg_best_len;
      }
      // Later segments count from here, so acc must grow even when this one was not the nearest.
      acc += local;
      continue;
    }
    const LinePoint a = points[i], d = points[i + 1] - a;
    const float len2 = length_sq(d);
    const float t = len2 < 1e-4f ? 0.5f : std::clamp(dot(p - a, d) / len2, 0.0f, 1.0f);
    const float d2 = length_sq(p - (a + d * t));
    const float len = std::sqrt(len2);
    if (d2 < best) {
      best = d2;
      best_len = acc + t * len;
    }
    acc += len;
  }
  if (acc < 1e-4f) return 0.5f;
  return std::clamp(best_len / acc, 0.0f, 1.0f);
}

// Sets handles to a sixth of the vector between a point's neighbours, so the curve passes smoothly
// through the points. For x = 0, 6, 12 the middle point gets in = -2 and out = 2. The ends repeat
// their own point as the missing neighbour, and the first in and last out handles are not
// assigned.
HandleList catmull_rom_handles(std::span<const LinePoint> points) {
  HandleList handles(points.size());
  const std::size_t n = points.size();
  if (n < 2) return handles;
  constexpr float kSixth = 0.16666667f;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const LinePoint prev = i == 0 ? points[0] : points[i - 1];
    const LinePoint next2 = i + 2 >= n ? points[i + 1] : points[i + 2];
    const LinePoint c1 = points[i] + (points[i + 1] - prev) * kSixth;
    const LinePoint c2 = points[i + 1] - (next2 - points[i]) * kSixth;
    handles[i].out = c1 - points[i];
    handles[i + 1].in = c2 - points[i + 1];
  }
  return handles;
}

// With auto_smooth on, stored handles are ignored and new ones are computed from the points on
// each call.
std::optional<HandleList> polyline_handles(const PolylineGeometry& path) {
  if (path.auto_smooth) return catmull_rom_handles(path.points);
  return path.handles;
}

// An empty list also counts as all empty.
bool handles_all_empty(std::span<const PointHandles> handles) {
  return std::all_of(handles.begin(), handles.end(), [](const PointHandles& h) { return !h.in && !h.out; });
}

// Clamping t makes points beyond an end measure to that end; a segment of almost no length
// measures to a.
float point_segment_distance(LinePoint p, LinePoint a, LinePoint b) {
  const LinePoint d = b - a;
  const float len2 = length_sq(d);
  if (len2 < 1e-10f) return distance(p, a);
  const float t = std::clamp(dot(p - a, d) / len2, 0.0f, 1.0f);
  return distance(p, a + d * t);
}

// Samples about once per three units of estimated length, within 64 to 256 intervals. Control legs
// of 300 each and a chord of 600 estimate 750, giving 250 intervals. The result is the distance to
// the nearest sample, so it can slightly exceed the true one.
float point_cubic_distance(LinePoint p, LinePoint p0, LinePoint c1, LinePoint c2, LinePoint p1) {
  const float estimate = (distance(c1, p0) + distance(c2, c1) + distance(p1, c2) + distance(p1, p0)) * 0.5f;
  const float third = estimate / 3.0f;
  // Negative or NaN estimates give 0 intervals before the floor of 64.
  unsigned n = third > 0.0f ? (third < 4096.0f ? static_cast<unsigned>(third) : 4096u) : 0u;
  n = std::clamp(n, 64u, 256u);
  const Cubic c{p0, c1, c2, p1};
  float best = kMaxF32;
  for (unsigned k = 0; k <= n; ++k) {
    best = std::fmin(best, distance(p, at(c, static_cast<float>(k) / static_cast<float>(n))));
  }
  return best;
}

}  // namespace tarvel::plugin_line_element
