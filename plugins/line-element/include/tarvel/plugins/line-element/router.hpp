#pragma once
// The orthogonal connector router: an elbow route between two ends that keeps
// clear of the obstacles near them, or none (the caller keeps its own path).
// Pure and stateless.

#include <optional>
#include <span>

#include "tarvel/plugins/line-element/route_checks.hpp"

namespace tarvel::plugin_line_element {

// The stub for ends a Manhattan distance m apart, before capping: 48 from
// m = 160, else 0.25 m within [8, 48].
float route_stub_length(float manhattan);

// A route of at least two points from the start to the end (the end may be
// dropped by clean-up when it lies within 0.5 of the point before it).
// Sides are 0..3, or 255 for a free end. stub_cap bounds the stubs (below 1
// counts as 1); a straightness weight above 0 always runs the grid search and
// penalises distance from the straight line between the ends.
std::optional<Route> connector_router(float start_x, float start_y, float end_x, float end_y, BindingSide start_side,
                                      BindingSide end_side, std::span<const RouteObstacle> obstacles, float stub_cap,
                                      float straightness_weight);
// connector_router with stub_cap 48 and no straightness.
std::optional<Route> route_orthogonal(float start_x, float start_y, float end_x, float end_y, BindingSide start_side,
                                      BindingSide end_side, std::span<const RouteObstacle> obstacles);

}  // namespace tarvel::plugin_line_element
