#pragma once
// Edits of a connector's path by its handles: moving a point (elbow paths
// keep their right angles), inserting a point into a segment, the clean-up
// passes that drop points an edit made redundant, and folding the transform
// into the points.

#include <cstddef>
#include <vector>

#include "tarvel/ecs/entity.hpp"
#include "tarvel/plugins/line-element/components.hpp"

namespace tarvel::core {
class World;
}

namespace tarvel::plugin_line_element {

// Corners within 5 of a neighbour or on a run within 5 of one axis.
void prune_elbow_points(std::vector<LinePoint>& points);
// Points within 2 of a neighbour, or within 2 of a chord the path runs straight along (8°).
void prune_polyline_points(std::vector<LinePoint>& points);
void move_elbow_point(std::vector<LinePoint>& points, std::size_t i, LinePoint target, bool orthogonal, bool prune);
void polyline_move_point(PolylineGeometry& path, std::size_t i, LinePoint target);
void polyline_normalize_after_edit(PolylineGeometry& path);
// Splits segment i at `point` (an elbow end segment, a curve through the
// point, or a plain insertion) and moves bounds, transform and label with it.
bool polyline_insert_point(core::World& world, ecs::Entity e, std::size_t i, LinePoint point);

// The elbow segment i pulled sideways through p: both of its points move by
// the pointer's offset across it. On an end segment the far end keeps its
// place and gets a new corner, so A, B becomes A, A + o, B + o, B.
void slide_elbow_end_segment(std::vector<LinePoint>& points, std::size_t i, LinePoint p);
LinePoint segment_offset_across(LinePoint a, LinePoint b, LinePoint p);

// Maps every point through the Transform about the box centre, then sets the identity.
void bake_line_transform(core::World& world, ecs::Entity e);

}  // namespace tarvel::plugin_line_element
