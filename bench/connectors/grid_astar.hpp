#pragma once
// The peer the router is measured against: A* on a uniform grid of 4-unit
// cells over the same routing area (the ends' box + 200), cells blocked
// inside the obstacles grown by 12, 4 per step and 20 per bend, leaving and
// entering along the bound sides.

#include <optional>

#include "board.hpp"

namespace connectors_bench {

std::optional<Route> grid_astar_route(LinePoint start, BindingSide start_side, LinePoint end, BindingSide end_side,
                                      const std::vector<RouteObstacle>& obstacles);

}  // namespace connectors_bench
