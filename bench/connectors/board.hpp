#pragma once
// The benchmark boards: boxes on a jittered lattice (no two overlap) and
// connectors between nearby boxes whose ends sit on side midpoints.

#include <cstdint>
#include <string>
#include <vector>

#include "tarvel/plugins/line-element/route_checks.hpp"

namespace connectors_bench {

using tarvel::plugin_line_element::BindingSide;
using tarvel::plugin_line_element::LinePoint;
using tarvel::plugin_line_element::Route;
using tarvel::plugin_line_element::RouteObstacle;

struct Connector {
  std::uint32_t a = 0, b = 0;  // box indices
  BindingSide sa = 0, sb = 0;
  LinePoint start, end;
};

struct Board {
  std::vector<RouteObstacle> boxes;
  std::vector<Connector> connectors;
};

// `boxes` boxes of 40 to 110 in lattice cells `pitch` wide, `connectors`
// connectors between boxes at most `reach` cells apart.
Board make_board(std::uint32_t seed, std::size_t boxes, std::size_t connectors, int reach, float pitch = 160.0f);
LinePoint side_midpoint(const RouteObstacle& box, BindingSide side);
std::string board_json(const Board& board);

// Route measures the report compares.
struct RouteStats {
  std::vector<double> micros;  // per route
  std::size_t found = 0;
  std::size_t blocked = 0;      // any segment through a box interior (0.5 in)
  std::vector<double> bends;    // of found routes
  std::vector<double> lengths;  // of found routes
};
bool route_hits_boxes(const Route& route, const std::vector<RouteObstacle>& boxes);
void add_route(RouteStats& stats, const Route& route, const std::vector<RouteObstacle>& boxes);
double percentile(std::vector<double> values, double p);

}  // namespace connectors_bench
