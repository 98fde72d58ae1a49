#pragma once
// Geometry of connector labels: the path's direction at a label's fraction,
// whether a connector passes through a world rectangle, and the bounds of a
// turned rectangle. Directions are unit vectors, (0, 0) when degenerate.

#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/ecs/entity.hpp"
#include "tarvel/plugins/line-element/components.hpp"

namespace tarvel::core {
class World;
}

namespace tarvel::plugin_line {

using plugin_line_element::LineGeometry;
using plugin_line_element::LinePoint;
using plugin_line_element::PolylineGeometry;

LinePoint cubic_bezier_derivative(float u, LinePoint p0, LinePoint c1, LinePoint c2, LinePoint p1);
// At the arc-length fraction f.
LinePoint line_tangent_at_t(const LineGeometry& line, float f);
// The fraction spread evenly over the segments by index, not by length.
LinePoint polyline_tangent_at_t(const PolylineGeometry& path, float f);
// Through the connector's Transform about its bounds centre (identity and
// (0, 0) when missing); curves walked as chords.
bool connector_hits_rect(const core::World& world, ecs::Entity connector, const core::Rect& rect);
// Edges included.
bool segment_touches_rect(LinePoint a, LinePoint b, const core::Rect& rect);
core::Rect rotated_rect_aabb(LinePoint centre, LinePoint half_size, float angle);

}  // namespace tarvel::plugin_line
