#pragma once
// Measures on point paths (world units) by which the line plugin tests and
// compares candidate elbow routes: obstacle hits, crossings of other
// connectors, bends, length, bounds, and a few point operations. Pure.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/plugins/line-element/binding.hpp"
#include "tarvel/plugins/line-element/route_checks.hpp"
#include "tarvel/plugins/line-element/segment_rect.hpp"

namespace tarvel::plugin_line {

using plugin_line_element::BindingSide;
using plugin_line_element::LinePoint;
using plugin_line_element::RouteObstacle;

// Another connector as the crossing count sees it.
struct NeighbourConnectorPath {
  core::Rect bounds;
  std::vector<LinePoint> points;
};

enum class SegmentAxisKind : std::uint8_t { horizontal = 0, vertical = 1, neither = 2 };
struct SegmentAxis {
  float sign = 1.0f;
  SegmentAxisKind kind = SegmentAxisKind::neither;
  float length = 0.0f;
  friend bool operator==(const SegmentAxis&, const SegmentAxis&) = default;
};

using plugin_line_element::segment_hits_rect_interior;
// Touching edges count.
bool rect_intersects(const core::Rect& r, const core::Rect& s);
bool point_in_segment_box(LinePoint p, LinePoint a, LinePoint b);
std::size_t count_path_obstacle_hits(std::span<const LinePoint> path, std::span<const core::Rect> rects);
// By the router's segment test, without a bounding-box pre-test.
std::size_t count_route_obstacle_hits(std::span<const LinePoint> path, std::span<const RouteObstacle> obstacles);
// Crossing or touching; connectors meeting at an end (within 0.5) do not cross.
std::size_t count_connector_crossings(std::span<const LinePoint> path,
                                      std::span<const NeighbourConnectorPath> neighbours);
// The same over a caller's own pick of neighbours.
std::size_t count_connector_crossings(std::span<const LinePoint> path,
                                      std::span<const NeighbourConnectorPath* const> neighbours);
// Changes between horizontal (|dx| >= |dy|) and vertical runs, zero-length
// segments skipped. The router's count_route_bends counts a zero-length
// segment as vertical instead.
std::size_t count_bends(std::span<const LinePoint> path);
float path_length(std::span<const LinePoint> path);
std::optional<core::Rect> path_bounds(std::span<const LinePoint> path);
SegmentAxis segment_axis(LinePoint a, LinePoint b);
// The point of the side at t (clamped): top runs along max y from min x to max x.
LinePoint rect_side_point(const core::Rect& rect, BindingSide side, float t);
core::Rect union_target_rects(core::Rect bounds, const std::optional<core::Rect>& start,
                              const std::optional<core::Rect>& end);

}  // namespace tarvel::plugin_line
