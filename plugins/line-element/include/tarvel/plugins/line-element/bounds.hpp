#pragma once
// Local bounds of connector geometry with the stroke, corner and arrow-head
// allowances, and the mapping of connector points to the world about a pivot.

#include <array>
#include <cmath>
#include <vector>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/ecs/entity.hpp"
#include "tarvel/plugins/line-element/components.hpp"

namespace tarvel::core {
class World;
}

namespace tarvel::plugin_line_element {

// Minimum and maximum per axis while bounds are gathered.
struct Extent {
  float min_x, max_x, min_y, max_y;
  static Extent of(LinePoint p) { return {p.first, p.first, p.second, p.second}; }
  void add(LinePoint p);
  void add(const Extent& other);
};

core::BoundingBox line_geometry_bounds(const LineGeometry& line);
// Grown by thickness × 0.5 + 0.5, arrow heads included: a connector's BoundingBox.
core::BoundingBox polyline_bounds(const PolylineGeometry& path);
// (min x, min y, max x, max y) of the path with its corner mitres, without
// growth or arrow heads: the extent shapes compare with their geometry size.
std::array<float, 4> polyline_outline_extent(const PolylineGeometry& path);

Extent cubic_bounds(LinePoint p0, LinePoint c1, LinePoint c2, LinePoint p1);
// The parameters in (0, 1) where the coordinate's derivative vanishes (a double root twice).
std::vector<float> cubic_axis_extrema(float p0, float p1, float p2, float p3);
float cubic_axis_value(float t, float p0, float p1, float p2, float p3);
void add_arrow_head_extent(Extent& extent, LinePoint tip, LinePoint direction, float thickness);
void add_joint_extent(Extent& extent, float half, LinePoint previous, LinePoint current, LinePoint next);

LinePoint bounds_center(const core::BoundingBox& box);
LinePoint transform_point_about_pivot(LinePoint p, LinePoint pivot, const core::Transform& t);
LinePoint world_to_local_about_pivot(LinePoint w, LinePoint pivot, const core::Transform& t);
// The same with the cosine and sine of t.rotation given, for callers that map many points.
inline LinePoint world_to_local_about_pivot(LinePoint w, LinePoint pivot, const core::Transform& t, float c,
                                            float s) {
  const float dx = w.first - t.x - pivot.first * t.scale_x, dy = w.second - t.y - pivot.second * t.scale_y;
  const float u = dx * c + dy * s, v = -dx * s + dy * c;
  // A unit scale divides by nothing (u / 1 is u), which spares the division's latency in hit tests.
  const float x = t.scale_x != 1.0f && std::fabs(t.scale_x) > 0.001f ? u / t.scale_x : u;
  const float y = t.scale_y != 1.0f && std::fabs(t.scale_y) > 0.001f ? v / t.scale_y : v;
  return {x + pivot.first, y + pivot.second};
}
// (0, 0) for an entity with a Parent, else the centre of `bounds`.
LinePoint transform_pivot(const core::World& world, ecs::Entity e, const core::BoundingBox& bounds);

}  // namespace tarvel::plugin_line_element
