#pragma once
// What the orthogonal router avoids and the tests every route it considers
// goes through: one segment against one obstacle, leaving and entering along
// a bound side, the bend count, and whether a whole route is blocked. Pure,
// f32 world units, no allocation.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/plugins/line-element/binding.hpp"

namespace tarvel::plugin_line_element {

// One element to keep clear of. With an outline (a closed polygon, last point
// joined to the first) the segment test uses the polygon and not the rect.
struct RouteObstacle {
  std::optional<std::vector<LinePoint>> outline;
  core::Rect rect;
  friend bool operator==(const RouteObstacle&, const RouteObstacle&) = default;
};

using Route = std::vector<LinePoint>;

// (0, 1), (1, 0), (0, -1), (-1, 0) for sides 0..3; (0, 0) for any other code.
LinePoint side_outward(BindingSide side);

// Even-odd rule, ray towards +x; each edge's crossing is anchored at its end in list order.
bool point_in_polygon(LinePoint p, std::span<const LinePoint> outline);
// Turns between horizontal (|dy| < |dx|) and vertical segments; a zero-length
// segment counts as vertical. The line plugin's count_bends skips it instead.
std::size_t count_route_bends(std::span<const LinePoint> route);

bool segment_hits_outline(LinePoint a, LinePoint b, std::span<const LinePoint> outline);
// Without an outline: the rect shrunk by 0.5, open. A segment with |dx| < 1 is
// taken as vertical at a.x, any other as horizontal at a.y. Inline: the grid
// search and every route check run it millions of times a frame.
inline bool segment_hits_obstacle(LinePoint a, LinePoint b, const RouteObstacle& obstacle) {
  if (obstacle.outline) return segment_hits_outline(a, b, *obstacle.outline);
  const core::Rect& r = obstacle.rect;
  // The larger and the smaller of two values as std::max and std::min pick them.
  const auto larger = [](float u, float v) { return u < v ? v : u; };
  const auto smaller = [](float u, float v) { return v < u ? v : u; };
  const float dx = a.first - b.first;
  if (dx < 1.0f && dx > -1.0f) {
    return r.min_x + 0.5f < a.first && a.first < r.max_x - 0.5f && larger(a.second, b.second) > r.min_y + 0.5f &&
           smaller(a.second, b.second) < r.max_y - 0.5f;
  }
  return r.min_y + 0.5f < a.second && a.second < r.max_y - 0.5f && larger(a.first, b.first) > r.min_x + 0.5f &&
         smaller(a.first, b.first) < r.max_x - 0.5f;
}
// More than 0.5 along the side's outward direction and less than 0.5 across it.
bool route_leaves_start_side(LinePoint a, LinePoint b, BindingSide side);
// More than 0.5 against the side's outward direction and less than 0.5 across it.
bool route_enters_end_side(LinePoint previous, LinePoint last, BindingSide side);
bool rect_contains_point_loose(LinePoint p, const core::Rect& rect);
// Any segment hitting an inflated obstacle, except that the first segment may
// pass the obstacles holding the first point when it leaves along a bound
// start side, and the last segment likewise at the end. Fewer than 2 points:
// not blocked.
bool route_blocked(std::span<const LinePoint> route, std::span<const RouteObstacle> kept,
                   std::span<const RouteObstacle> inflated, BindingSide start_side, BindingSide end_side);

}  // namespace tarvel::plugin_line_element
