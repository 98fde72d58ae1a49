#pragma once
// The router's simple candidate routes, end stubs, clean-up, cost and
// shortening. Pure functions on routes in world units.

#include <span>

#include "tarvel/plugins/line-element/route_checks.hpp"

namespace tarvel::plugin_line_element {

// [s, corner, e], or [s, e] when the corner lies within 1 of either end.
Route route_l_candidate(LinePoint s, LinePoint e, bool horizontal_first);
// Always four points: through the middle in x (split_x) or in y.
Route route_z_candidate(LinePoint s, LinePoint e, bool split_x);
// Inserts a point `length` out along each bound side (end first); a stub of 1 or less adds nothing.
void add_route_end_stubs(Route& route, BindingSide start_side, BindingSide end_side, float length);
// Drops collinear inner points (0.5 per axis), then points within 0.5 of the
// last kept one; this can drop the final point.
Route simplify_route(std::span<const LinePoint> route);
// Length + 20 per bend + 24 × (1 - l / 18) for each inner segment shorter than 18 (four points or more).
float route_cost(std::span<const LinePoint> route);
// Replaces stretches by unblocked L routes while that lowers bends, points or
// cost; a bound end's segment (two at a bound end) is never replaced.
Route shortcut_route(std::span<const LinePoint> route, std::span<const RouteObstacle> kept,
                     std::span<const RouteObstacle> inflated, BindingSide start_side, BindingSide end_side);

}  // namespace tarvel::plugin_line_element
