#pragma once
// Curve arithmetic of connectors in their local frame: cubic evaluation and
// halving, arc lengths, points at arc-length fractions, nearest fractions,
// automatic smoothing handles and point distances. Pure; fixed sample counts.

#include <optional>
#include <span>

#include "tarvel/plugins/line-element/components.hpp"

namespace tarvel::plugin_line_element {

struct Cubic {
  LinePoint p0, c1, c2, p1;
};

// B(t), the parameter not clamped.
LinePoint cubic_bezier_point(float t, LinePoint p0, LinePoint c1, LinePoint c2, LinePoint p1);
// De Casteljau at 0.5; both halves share the middle point.
std::pair<Cubic, Cubic> split_cubic_half(LinePoint p0, LinePoint c1, LinePoint c2, LinePoint p1);
// 16 chords.
float cubic_arc_length(LinePoint p0, LinePoint c1, LinePoint c2, LinePoint p1);
LinePoint cubic_point_at_fraction(LinePoint p0, LinePoint c1, LinePoint c2, LinePoint p1, float f);

// A straight line extrapolates outside [0, 1]; a cubic clamps.
LinePoint line_point_at_fraction(const LineGeometry& line, float f);
LinePoint polyline_point_at_fraction(std::span<const LinePoint> points, const std::optional<HandleList>& handles,
                                     float f);
LinePoint polyline_geometry_point_at_fraction(const PolylineGeometry& path, float f);

// Arc-length fraction of the nearest sample; 0.5 for a degenerate line.
float line_nearest_fraction(const LineGeometry& line, LinePoint p);
float polyline_nearest_fraction(std::span<const LinePoint> points, const std::optional<HandleList>& handles,
                                LinePoint p);

HandleList catmull_rom_handles(std::span<const LinePoint> points);
// The handles every operation uses: generated when auto-smoothed, else the stored ones.
std::optional<HandleList> polyline_handles(const PolylineGeometry& path);
bool handles_all_empty(std::span<const PointHandles> handles);

// The cubic of segment i (point i to i + 1) when it is a curve.
std::optional<Cubic> segment_cubic(std::span<const LinePoint> points, const std::optional<HandleList>& handles,
                                   std::size_t i);

float point_segment_distance(LinePoint p, LinePoint a, LinePoint b);
float point_cubic_distance(LinePoint p, LinePoint p0, LinePoint c1, LinePoint c2, LinePoint p1);

}  // namespace tarvel::plugin_line_element
