/*
 * Answers geometry questions about a shape centred on the origin in its local space: its size,
 * whether it holds a point, and where a ray, a side position or a loose point lands on its
 * outline. Circles and ellipses are solved by formula, polygon outlines by walking the edges of
 * their contour. An outline place is also named by a box side and a fraction t, which runs left to
 * right on top and bottom and upwards on the left and right sides. No state is kept between calls.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "tarvel/plugins/line-element/point_math.hpp"
#include "tarvel/plugins/line-element/contour.hpp"
#include "tarvel/plugins/line-element/route_checks.hpp"

namespace tarvel::plugin_line_element {

namespace {

using plugin_shape_element::GeometryKind;

bool is_box_kind(GeometryKind k) {
  return k == GeometryKind::Rect || k == GeometryKind::RoundedRect || k == GeometryKind::Document;
}

// The box side point of (side, t) for a box (w, h) centred on the origin.
LinePoint box_side_point(float w, float h, BindingSide side, float t) {
  const float hw = w / 2, hh = h / 2;
  switch (side) {
    case kSideTop: return {w * t - hw, hh};
    case kSideRight: return {hw, h * t - hh};
    case kSideBottom: return {w * t - hw, -hh};
    default: return {-hw, h * t - hh};
  }
}

OutlineSidePoint with_side(float w, float h, LinePoint q) {
  const auto [side, t] = side_and_t_from_local_point(w, h, q.first, q.second);
  return {t, side, q.first, q.second};
}

}  // namespace

// Circles and ellipses store radii, which are doubled here; the other kinds already store full
// width and height.
std::pair<float, float> shape_geometry_size(const Geometry& g) {
  if (g.kind == GeometryKind::Circle) return {2 * g.a, 2 * g.a};
  if (g.kind == GeometryKind::Ellipse) return {2 * g.a, 2 * g.b};
  return {g.a, g.b};
}

bool shape_contains_local_point(const Geometry& g, float x, float y) {
  if (g.kind == GeometryKind::Circle) return g.a * g.a >= x * x + y * y;
  if (is_box_kind(g.kind)) return g.a / 2 >= std::fabs(x) && g.b / 2 >= std::fabs(y);
  if (g.kind == GeometryKind::Ellipse) {
    // The floor of 0.001 keeps a flat ellipse from dividing by zero.
    const float a = std::fmax(std::fabs(g.a), 0.001f), b = std::fmax(std::fabs(g.b), 0.001f);
    return 1.0f >= x * x / (a * a) + y * y / (b * b);
  }
  const auto contour = shape_contour(g);
  if (!contour || contour->size() < 3) return false;
  const auto& p = *contour;
  bool inside = false;
  // Even-odd test: each edge crossed to the right of the point flips the answer. The strict
  // comparison on both ends counts a vertex shared by two edges once and skips horizontal edges,
  // so the slope division never sees zero.
  for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
    if ((y < p[i].second) != (y < p[j].second) &&
        x < p[i].first + (y - p[i].second) * (p[j].first - p[i].first) / (p[j].second - p[i].second)) {
      inside = !inside;
    }
  }
  return inside;
}

// Solves s * d = a + u * e for each edge and keeps the smallest positive s. With d = (1, 0) and an
// edge from (2, -1) to (2, 1), s is 2 and u is 0.5, so the hit is (2, 0).
std::optional<LinePoint> ray_polygon_hit(const Contour& p, LinePoint d) {
  if (p.size() < 2) return std::nullopt;
  float best = std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < p.size(); ++i) {
    const LinePoint a = p[i], e = p[(i + 1) % p.size()] - a;
    const float denom = d.first * e.second - d.second * e.first;
    // An edge parallel to the ray has no single crossing.
    if (std::fabs(denom) < 1e-10f) continue;
    const float s = (a.first * e.second - a.second * e.first) / denom;
    const float u = (a.first * d.second - a.second * d.first) / denom;
    if (s > 0.0f && u >= 0.0f && u <= 1.0f) best = std::fmin(best, s);
  }
  if (!std::isfinite(best)) return std::nullopt;
  return d * best;
}

std::optional<LinePoint> contour_extreme_point(const Contour& points, BindingSide side) {
  return ray_polygon_hit(points, side_outward(side));
}

std::optional<LinePoint> ellipse_radial_projection(float rx, float ry, float x, float y) {
  const float a = std::fmax(std::fabs(rx), 0.001f), b = std::fmax(std::fabs(ry), 0.001f);
  const float s = std::sqrt(x * x / (a * a) + y * y / (b * b));
  // Near the centre there is no direction to project along. The negated test also catches NaN.
  if (!(s > 0.0001f)) return std::nullopt;
  return LinePoint{x / s, y / s};
}

// Pulls the point on the surrounding box back to the ellipse along the ray to the centre. One
// coordinate is a full radius, so s is at least about 1 and needs no zero check.
LinePoint ellipse_point_toward_side(float rx, float ry, BindingSide side, float t) {
  const float a = std::fmax(std::fabs(rx), 0.001f), b = std::fmax(std::fabs(ry), 0.001f);
  const LinePoint p = box_side_point(2 * a, 2 * b, side, std::clamp(t, 0.0f, 1.0f));
  const float s = std::sqrt(p.first * p.first / (a * a) + p.second * p.second / (b * b));
  return {p.first / s, p.second / s};
}

// Picks the nearest side; on a tie top wins over bottom, both win over left, and left wins over
// right. For a 4 by 2 box, (1.9, 0.5) is 0.1 from the right side and gives t = (0.5 + 1) / 2 =
// 0.75.
std::pair<BindingSide, float> side_and_t_from_local_point(float w, float h, float x, float y) {
  const float hw = std::fmax(std::fabs(w), 0.001f) / 2, hh = std::fmax(std::fabs(h), 0.001f) / 2;
  const float d0 = std::fabs(hh - y), d2 = std::fabs(y + hh), d1 = std::fabs(hw - x), d3 = std::fabs(x + hw);
  BindingSide side = d0 <= d2 ? kSideTop : kSideBottom;
  float best = std::fmin(d0, d2);
  if (d3 < best) {
    side = kSideLeft;
    best = d3;
  }
  if (d1 < best) side = kSideRight;
  const float t = side == kSideTop || side == kSideBottom ? (x + hw) / (2 * hw) : (y + hh) / (2 * hh);
  return {side, std::clamp(t, 0.0f, 1.0f)};
}

std::optional<LinePoint> outline_point_from_side(const Geometry& g, BindingSide side, float t) {
  if (g.kind == GeometryKind::Circle) return ellipse_point_toward_side(g.a, g.a, side, t);
  if (g.kind == GeometryKind::Ellipse) return ellipse_point_toward_side(g.a, g.b, side, t);
  if (is_box_kind(g.kind)) return std::nullopt;
  const auto contour = shape_contour(g);
  if (!contour) return std::nullopt;
  const LinePoint direction = unit(box_side_point(g.a, g.b, side, std::clamp(t, 0.0f, 1.0f)));
  // A box of no size gives no usable direction, so the side's own outward ray is used.
  if (length_sq(direction) <= 0.0001f) return contour_extreme_point(*contour, side);
  return ray_polygon_hit(*contour, direction);
}

OutlineSidePoint nearest_outline_side_point(const Geometry& g, float x, float y) {
  if (g.kind == GeometryKind::Circle || g.kind == GeometryKind::Ellipse) {
    const float rx = g.a, ry = g.kind == GeometryKind::Circle ? g.a : g.b;
    const auto q = ellipse_radial_projection(rx, ry, x, y);
    if (!q) return {};
    return with_side(2 * rx, 2 * ry, *q);
  }
  const auto [w, h] = shape_geometry_size(g);
  const auto contour = shape_contour(g);
  if (!contour || contour->size() < 2) return {};
  const auto& p = *contour;
  const LinePoint target{x, y};
  float best = std::numeric_limits<float>::infinity();
  LinePoint best_point{};
  // The index runs to p.size() so that the last edge closes the ring.
  for (std::size_t i = 1; i <= p.size(); ++i) {
    const LinePoint a = p[i - 1], e = p[i % p.size()] - a;
    const float len2 = length_sq(e);
    LinePoint candidate = a;
    // The clamp keeps the foot of the perpendicular on the edge; an edge of almost no length
    // stands for its start point.
    if (len2 > 0.0001f) candidate = a + e * std::clamp(dot(target - a, e) / len2, 0.0f, 1.0f);
    if (const float d2 = length_sq(candidate - target); d2 < best) {
      best = d2;
      best_point = candidate;
    }
  }
  if (!std::isfinite(best)) return {};
  return with_side(w, h, best_point);
}

// Scale comes first, then rotation, then translation: (1, 0) scaled by 2, turned a quarter turn
// and moved by (10, 0) lands on (10, 2).
LinePoint transform_point_local_to_world(float x, float y, const core::Transform& t) {
  const float X = x * t.scale_x, Y = y * t.scale_y;
  const float c = std::cos(t.rotation), s = std::sin(t.rotation);
  return {X * c - Y * s + t.x, X * s + Y * c + t.y};
}

}  // namespace tarvel::plugin_line_element
