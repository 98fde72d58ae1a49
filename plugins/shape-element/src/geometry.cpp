/*
 * Works out how much room an outline takes around its centre, as a width and height or as a tight
 * local box. Polygons and the star are measured by walking their corners; the other kinds use
 * fixed formulas over the stored fields.
 */
#include "tarvel/plugins/shape-element/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarvel::plugin_shape_element {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

LocalBox box_of(float hw, float hh) { return {-hw, -hh, hw, hh}; }

LocalBox star_bounds(float hw, float hh) {
  // The negated test also catches NaN, and it keeps the divisions by r below from meeting zero.
  if (!(hw > 0.0f) || !(hh > 0.0f)) return {0, 0, 0, 0};
  const float r = std::min(hw, hh);
  LocalBox out{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (int i = 0; i < 10; ++i) {
    const float a = static_cast<float>(i) * kPi / 5.0f - kPi / 2.0f;
    const float radius = (i % 2 == 0) ? r : kStarInnerRatio * r;
    // The star is built on the shorter half side and then stretched per axis. For 200 by 100 the
    // side tips reach 95.1, the top -50 and the lower tips only 40.5.
    const float x = std::cos(a) * radius * (hw / r);
    const float y = std::sin(a) * radius * (hh / r);
    out = {std::min(out[0], x), std::min(out[1], y), std::max(out[2], x), std::max(out[3], y)};
  }
  return out;
}

}  // namespace

std::array<float, 2> shape_element_geometry_size(const Geometry& g) {
  switch (g.kind) {
    case GeometryKind::Circle: return {2.0f * g.a, 2.0f * g.a};
    case GeometryKind::Ellipse: return {2.0f * g.a, 2.0f * g.b};
    // Twice the larger reach of the cloud's off-centre box on each axis, so a centred box of this
    // size covers it.
    case GeometryKind::Cloud: return {1.13f * g.a, 0.86f * g.b};
    default: return {g.a, g.b};
  }
}

LocalBox regular_polygon_bounds(float width, float height, std::uint32_t vertices, float start_angle) {
  const float hw = std::max(width, 0.0f) / 2.0f;
  const float hh = std::max(height, 0.0f) / 2.0f;
  if (hw == 0.0f || hh == 0.0f || vertices == 0) return {0, 0, 0, 0};
  LocalBox out{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (std::uint32_t i = 0; i < vertices; ++i) {
    const float a = static_cast<float>(i) * 2.0f * kPi / static_cast<float>(vertices) + start_angle;
    const float x = hw * std::cos(a);
    const float y = hh * std::sin(a);
    out = {std::min(out[0], x), std::min(out[1], y), std::max(out[2], x), std::max(out[3], y)};
  }
  return out;
}

LocalBox shape_geometry_bounds(const Geometry& g) {
  const float hw = g.a / 2.0f;
  const float hh = g.b / 2.0f;
  switch (g.kind) {
    case GeometryKind::Circle: return box_of(g.a, g.a);
    case GeometryKind::Ellipse: return box_of(g.a, g.b);
    // The first corner points to negative y. At 100 by 100 the box is about (-47.6, -50, 47.6,
    // 40.5), not the full square.
    case GeometryKind::Pentagon: return regular_polygon_bounds(g.a, g.b, 5, -kPi / 2.0f);
    case GeometryKind::Hexagon: return regular_polygon_bounds(g.a, g.b, 6, 0.0f);
    case GeometryKind::Octagon: return regular_polygon_bounds(g.a, g.b, 8, kPi / 8.0f);
    case GeometryKind::Star: return star_bounds(hw, hh);
    case GeometryKind::Cloud: return {-1.12f * hw, -0.86f * hh, 1.13f * hw, 0.77f * hh};
    default: return box_of(hw, hh);
  }
}

}  // namespace tarvel::plugin_shape_element
