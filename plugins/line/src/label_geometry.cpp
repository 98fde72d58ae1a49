/*
 * Answers geometric questions about connectors: which way a line or polyline runs at a fraction,
 * and whether a connector touches a rectangle. Tangents are unit vectors in the connector's local
 * space, while the hit test maps points into world space first. Curves are handled by sampling
 * them into short chords.
 */
#include "tarvel/plugins/line/label_geometry.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/bounds.hpp"
#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line-element/path_operations.hpp"
#include "tarvel/plugins/line-element/point_math.hpp"

namespace tarvel::plugin_line {

using namespace plugin_line_element;

// The Bézier derivative, not normalised: at u = 0 it is three times c1 - p0, so its length depends
// on the control points and it vanishes where they coincide.
LinePoint cubic_bezier_derivative(float u, LinePoint p0, LinePoint c1, LinePoint c2, LinePoint p1) {
  const float s = 1.0f - u;
  return (c1 - p0) * (3.0f * s * s) + (c2 - c1) * (6.0f * s * u) + (p1 - c2) * (3.0f * u * u);
}

// For a curve, f is a share of the length and not the Bézier parameter, so a table of 32 chord
// lengths is built and searched backwards. With a total of 64 and f = 0.5 the target is 32; if
// entries 10 and 11 hold 30 and 34, r is 0.5 and u is 10.5 / 32, about 0.328.
LinePoint line_tangent_at_t(const LineGeometry& line, float f) {
  const LinePoint chord = unit(line.end() - line.start());
  if (!line.is_cubic()) return chord;
  const LinePoint p0 = line.start(), c1 = *line.ctrl1, c2 = *line.ctrl2, p1 = line.end();
  std::array<float, 33> table{};
  for (int k = 1; k <= 32; ++k) {
    table[k] = table[k - 1] + distance(cubic_bezier_point(static_cast<float>(k - 1) / 32.0f, p0, c1, c2, p1),
                                       cubic_bezier_point(static_cast<float>(k) / 32.0f, p0, c1, c2, p1));
  }
  // A curve with almost no length has no usable table, so the chord direction has to do.
  if (table[32] < 1e-4f) return chord;
  const float d = table[32] * std::clamp(f, 0.0f, 1.0f);
  float u = 1.0f;
  for (int i = 0; i < 32; ++i) {
    if (d <= table[i + 1]) {
      const float seg = table[i + 1] - table[i];
      const float r = std::fabs(seg) < 1e-4f ? 0.0f : (d - table[i]) / seg;
      u = (static_cast<float>(i) + r) / 32.0f;
      break;
    }
  }
  return unit(cubic_bezier_derivative(u, p0, c1, c2, p1));
}

LinePoint polyline_tangent_at_t(const PolylineGeometry& path, float f) {
  const auto& p = path.points;
  const std::size_t n = p.size();
  if (n < 2) return {1.0f, 0.0f};
  const float x = std::clamp(f, 0.0f, 1.0f) * static_cast<float>(n - 1);
  // The limit of n - 2 keeps f = 1 on the last segment: with 4 points x is 3, i becomes 2 and the
  // local parameter is 1. Without it p[i + 1] would read past the end.
  const std::size_t i = std::min(static_cast<std::size_t>(std::floor(x)), n - 2);
  if (const auto c = segment_cubic(p, polyline_handles(path), i)) {
    return unit(cubic_bezier_derivative(x - static_cast<float>(i), c->p0, c->c1, c->c2, c->p1));
  }
  return unit(p[i + 1] - p[i]);
}

// Edges count as touching. If neither end is inside, the segment is clipped by the Liang-Barsky
// method: from (-5, 5) to (15, 5) against a square from 0 to 10, the left edge raises t_enter to
// 0.25, the right one lowers t_exit to 0.75, and the remaining span is a hit.
bool segment_touches_rect(LinePoint a, LinePoint b, const core::Rect& r) {
  auto inside = [&](LinePoint q) {
    return q.first >= r.min_x && q.first <= r.max_x && q.second >= r.min_y && q.second <= r.max_y;
  };
  if (inside(a) || inside(b)) return true;
  const float dx = b.first - a.first, dy = b.second - a.second;
  float t_enter = 0.0f, t_exit = 1.0f;
  const std::array<std::pair<float, float>, 4> bounds{{{-dx, a.first - r.min_x},
                                                       {dx, r.max_x - a.first},
                                                       {-dy, a.second - r.min_y},
                                                       {dy, r.max_y - a.second}}};
  for (const auto& [p, q] : bounds) {
    if (!liang_barsky_clip_test(t_enter, t_exit, p, q)) return false;
  }
  return t_enter <= t_exit;
}

// Without a transform a default one is used, and without a box the pivot is the origin. Curves are
// tested chord by chord, 24 for a line and 16 for each curved polyline segment, so the answer is
// an approximation there.
bool connector_hits_rect(const core::World& world, ecs::Entity c, const core::Rect& rect) {
  const auto* stored = world.get<core::Transform>(c);
  const core::Transform transform = stored ? *stored : core::Transform{};
  const auto* box = world.get<core::BoundingBox>(c);
  const LinePoint centre = box ? LinePoint{(box->min_x + box->max_x) * 0.5f, (box->min_y + box->max_y) * 0.5f}
                               : LinePoint{0.0f, 0.0f};
  auto world_point = [&](LinePoint p) { return transform_point_about_pivot(p, centre, transform); };
  auto cubic_hits = [&](const Cubic& cubic, int chords) {
    LinePoint prev = world_point(cubic.p0);
    for (int k = 1; k <= chords; ++k) {
      const float t = static_cast<float>(k) / static_cast<float>(chords);
      const LinePoint next = world_point(cubic_bezier_point(t, cubic.p0, cubic.c1, cubic.c2, cubic.p1));
      if (segment_touches_rect(prev, next, rect)) return true;
      prev = next;
    }
    return false;
  };
  if (const auto* line = world.get<LineGeometry>(c)) {
    if (line->is_cubic()) return cubic_hits(Cubic{line->start(), *line->ctrl1, *line->ctrl2, line->end()}, 24);
    return segment_touches_rect(world_point(line->start()), world_point(line->end()), rect);
  }
  const auto* path = world.get<PolylineGeometry>(c);
  if (path == nullptr || path->points.size() < 2) return false;
  const auto& p = path->points;
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    if (const auto cubic = segment_cubic(p, path->handles, i)) {
      if (cubic_hits(*cubic, 16)) return true;
    } else if (segment_touches_rect(world_point(p[i]), world_point(p[i + 1]), rect)) {
      return true;
    }
  }
  return false;
}

// Absolute sine and cosine make the result independent of the turn's direction. Half sizes 10 and
// 5 turned by a quarter give extents 5 and 10.
core::Rect rotated_rect_aabb(LinePoint centre, LinePoint half, float angle) {
  const float s = std::fabs(std::sin(angle)), c = std::fabs(std::cos(angle));
  const float hx = std::fabs(half.first), hy = std::fabs(half.second);
  const float ex = s * hy + c * hx, ey = c * hy + s * hx;
  return {centre.first - ex, centre.second - ey, centre.first + ex, centre.second + ey};
}

}  // namespace tarvel::plugin_line
