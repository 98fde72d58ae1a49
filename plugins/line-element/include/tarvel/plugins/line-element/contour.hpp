#pragma once
// Shape outlines at which connector ends attach, in the shape's local frame
// (origin at its centre, y growing downward on screen): the outline polygons
// and the questions attaching asks of them. Pure; where there is no answer the
// result is absent (or side 255).

#include <optional>
#include <utility>
#include <vector>

#include "tarvel/core/components/transform.hpp"
#include "tarvel/plugins/line-element/binding.hpp"
#include "tarvel/plugins/shape-element/components.hpp"

namespace tarvel::plugin_line_element {

using Contour = std::vector<LinePoint>;
using plugin_shape_element::Geometry;

// Absent for circle, rect, roundedRect, ellipse and document; empty for degenerate sizes.
std::optional<Contour> shape_contour(const Geometry& geometry);
std::optional<Contour> shape_contour_opt(const Geometry* geometry);
Contour contour_regular_polygon_points(float w, float h, int n, float start_angle);
Contour contour_arrow_points(float w, float h, bool toward_positive_x);
// Nine points from `start` to `end` (radians), both included.
void push_arc_points(Contour& list, LinePoint centre, float radius, float start, float end);

struct OutlineSidePoint {
  float t = 0.0f;
  BindingSide side = kNoSide;
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const OutlineSidePoint&, const OutlineSidePoint&) = default;
};

// The box whose sides and t the queries use.
std::pair<float, float> shape_geometry_size(const Geometry& geometry);
bool shape_contains_local_point(const Geometry& geometry, float x, float y);
// The nearest crossing (strictly ahead) of the ray from the origin along d.
std::optional<LinePoint> ray_polygon_hit(const Contour& points, LinePoint d);
std::optional<LinePoint> contour_extreme_point(const Contour& points, BindingSide side);
std::optional<LinePoint> ellipse_radial_projection(float rx, float ry, float x, float y);
LinePoint ellipse_point_toward_side(float rx, float ry, BindingSide side, float t);
std::pair<BindingSide, float> side_and_t_from_local_point(float w, float h, float x, float y);
std::optional<LinePoint> outline_point_from_side(const Geometry& geometry, BindingSide side, float t);
OutlineSidePoint nearest_outline_side_point(const Geometry& geometry, float x, float y);
LinePoint transform_point_local_to_world(float x, float y, const core::Transform& t);

}  // namespace tarvel::plugin_line_element
