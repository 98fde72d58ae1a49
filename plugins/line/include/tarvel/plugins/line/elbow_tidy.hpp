#pragma once
// Cleaning of elbow paths (world units): right angles, near-duplicate and
// straight-run points, small jogs next to the ends, the symmetric Z between
// facing sides, and fitting a path to exact end points with full stubs.

#include <optional>
#include <span>
#include <vector>

#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/plugins/line-element/route_checks.hpp"
#include "tarvel/plugins/line/elbow_sides.hpp"

namespace tarvel::plugin_line {

using plugin_line_element::RouteObstacle;
using Path = std::vector<LinePoint>;

// Every segment axis-parallel; a bound side decides the turn of its end segment.
Path orthogonalize_path(std::span<const LinePoint> path, BindingSide start_side, BindingSide end_side);
// Drops spikes, collinear corners and U-turns whose outer points line up.
Path simplify_elbow_path(std::span<const LinePoint> path, bool keep_start, bool keep_end);
// Inner points whose neighbours both lie within 1 on one axis.
void drop_collinear_points(Path& path);
// A jog of at most 32 in the last three segments at one end, straightened
// when that keeps obstacle hits and saves a bend or more than 1 of length.
std::optional<Path> straighten_end_jog(std::span<const LinePoint> path, BindingSide start_side, BindingSide end_side,
                                       std::span<const core::Rect> rects, bool at_start);
void straighten_end_jogs(Path& path, BindingSide start_side, BindingSide end_side, std::span<const core::Rect> rects);
void tidy_elbow_path(Path& path, BindingSide start_side, const TargetTransform& start, BindingSide end_side,
                     const TargetTransform& end, std::span<const core::Rect> rects);
void attach_end_points(Path& path, const std::optional<LinePoint>& start_point, const std::optional<LinePoint>& end_point,
                       BindingSide start_side, BindingSide end_side);
// Axis-parallel within 0.001, outward at both ends with full stubs, clear of every obstacle.
bool route_fits_ends(std::span<const LinePoint> path, BindingSide start_side, const TargetTransform& start,
                     BindingSide end_side, const TargetTransform& end, std::span<const RouteObstacle> obstacles);
std::optional<Path> fit_route_to_end_points(std::span<const LinePoint> path, const std::optional<LinePoint>& start_point,
                                            const std::optional<LinePoint>& end_point, BindingSide start_side,
                                            const TargetTransform& start, BindingSide end_side,
                                            const TargetTransform& end, std::span<const RouteObstacle> obstacles);

}  // namespace tarvel::plugin_line
