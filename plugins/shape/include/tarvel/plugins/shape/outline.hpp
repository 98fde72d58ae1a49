#pragma once
// The border of every Geometry kind as points with optional cubic Bézier
// handles, inset so that a stroke of the given width stays inside the box.
// Local units, origin at the centre, y downward.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "tarvel/plugins/shape-element/components.hpp"

namespace tarvel::plugin_shape {

using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;

using Point = std::array<float, 2>;

// Offsets (dx, dy) from their point.
struct OutlineHandle {
  std::optional<Point> in;
  std::optional<Point> out;
  friend bool operator==(const OutlineHandle&, const OutlineHandle&) = default;
};

// Every non-empty outline ends with a copy of its first point; handles, when
// present, hold one entry per point.
struct ShapeOutline {
  std::vector<Point> points;
  std::optional<std::vector<OutlineHandle>> handles;
  bool joint_rounded = false;
  bool empty() const { return points.empty(); }
  friend bool operator==(const ShapeOutline&, const ShapeOutline&) = default;
};

// The handle factor of a quarter ellipse.
inline constexpr float kQuarterArcHandle = 0.5522848f;

// Stroke patterns as PolylineGeometry numbers them.
inline constexpr std::uint32_t kPatternSolid = 0;
inline constexpr std::uint32_t kPatternDashed = 1;
inline constexpr std::uint32_t kPatternDotted = 2;
inline constexpr std::uint32_t kPatternWavy = 3;

// The inset follows the pattern: half the width (solid), half the width in
// world units under the transform scale (dashed, dotted), none (wavy, other).
ShapeOutline shape_outline_points(const Geometry& g, float stroke_width, std::uint32_t pattern, float scale_x,
                                  float scale_y);
ShapeOutline shape_outline_for_inset(const Geometry& g, float ix, float iy);

ShapeOutline ellipse_outline(float a, float b);
ShapeOutline regular_polygon_outline(float w, float h, std::uint32_t n, float start, float ix, float iy);
ShapeOutline arrow_outline_points(float w, float h, bool pointing_right, float ix, float iy);
struct ContourPoints {
  std::vector<Point> points;
  std::vector<OutlineHandle> handles;
};
ContourPoints cloud_contour_points(float hw, float hh);
// Moves every edge of a closed polygon by d along its normal (d < 0 inward)
// with mitred joins, limited to 4·|d| from the vertex; closes the ring.
std::vector<Point> offset_closed_outline(const std::vector<Point>& points, float d);
ShapeOutline generate_speech_bubble_stroke(float w, float h, float ix, float iy);

float db_cap_height(float hw, float hh);

}  // namespace tarvel::plugin_shape
