#pragma once
// Small steps on a connector's path: moving an elbow end while keeping its
// right angles, restoring right angles, mapping a polyline to the world with
// its handles and dash spacing, halving a cubic, and one Liang–Barsky bound.

#include <array>
#include <optional>
#include <vector>

#include "tarvel/core/components/transform.hpp"
#include "tarvel/plugins/line-element/binding.hpp"
#include "tarvel/plugins/line-element/components.hpp"

namespace tarvel::plugin_line_element {

// The end's neighbour follows so that the end segment leaves along the side's normal.
void move_elbow_end(std::vector<LinePoint>& path, bool at_start, BindingSide side, LinePoint to);
// A diagonal step (both axes beyond 0.5) gets the corner (b.x, a.y).
void insert_elbow_corners(std::vector<LinePoint>& path);

// The override when positive, else 3 × thickness dotted, 12 × thickness dashed, else 0.
float polyline_dash_spacing(const PolylineGeometry& path);
// A polyline in the world, ready for the line renderer: points and handles
// mapped about the pivot, and the shader's pattern spacing (negative marks a
// curved path; none keeps the renderer's own).
struct WorldPolyline {
  PolylineGeometry geometry;
  std::optional<float> pattern_spacing;
};
WorldPolyline polyline_to_world(const PolylineGeometry& path, const std::optional<core::Transform>& transform,
                                LinePoint pivot);

// p0, m01, m012, mid, m123, m23, p3: the halves (p0, m01, m012, mid) and (mid, m123, m23, p3).
std::array<LinePoint, 7> split_cubic_half_2(LinePoint p0, LinePoint p1, LinePoint p2, LinePoint p3);

// One boundary (p, q) of clipping t in [t_enter, t_exit]; false when the segment misses it.
bool liang_barsky_clip_test(float& t_enter, float& t_exit, float p, float q);

}  // namespace tarvel::plugin_line_element
