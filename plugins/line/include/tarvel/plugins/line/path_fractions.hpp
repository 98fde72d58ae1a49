#pragma once
// Fractions along a connector for its label: a point back to a fraction of a
// polyline measured on chords, the clamped projection onto a segment, and the
// cubic sample pusher of the curve preview. Points at a fraction are the curve
// module's (line_point_at_fraction, polyline_geometry_point_at_fraction).

#include <vector>

#include "tarvel/plugins/line-element/components.hpp"

namespace tarvel::plugin_line {

using plugin_line_element::LinePoint;
using plugin_line_element::PolylineGeometry;

// Nearest point as a chord-length fraction (handle segments sampled at k/16);
// 0.5 for fewer than two points or a zero length. On straight paths it agrees
// with the arc-length fraction; polyline_nearest_fraction measures arcs.
float project_onto_line(const PolylineGeometry& path, LinePoint q);
// 0.5 for a zero-length segment.
float segment_projection_t(LinePoint a, LinePoint b, LinePoint q);
// Appends B(i / n).
void bezier_sample(int n, LinePoint p0, LinePoint c1, LinePoint c2, LinePoint p1, int i, std::vector<LinePoint>& list);

}  // namespace tarvel::plugin_line
