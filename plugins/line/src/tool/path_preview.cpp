/*
 * Computes the points a line follows while it is drawn and publishes them as the preview.
 * line_tool_simple_path gives a path from the two ends and their sides alone; for elbow lines,
 * elbow_preview_path keeps it unless it crosses an obstacle, and then asks the router and has
 * refine_route tidy the answer. The tool state carries the obstacle rectangles, the last route and
 * the final path between calls, so a drag doesn't route again on each move. Sides and local points
 * use a y axis that grows towards the top side.
 */
#include <algorithm>
#include <cmath>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/tools/polyline_preview.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/world_transform.hpp"
#include "tarvel/plugins/line-element/contour.hpp"
#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line-element/point_math.hpp"
#include "tarvel/plugins/line-element/router.hpp"
#include "tarvel/plugins/line-element/segment_rect.hpp"
#include "tarvel/plugins/line/binding_geometry.hpp"
#include "tarvel/plugins/line/line_tool.hpp"

namespace tarvel::plugin_line {

using plugin_line_element::operator+;
using plugin_line_element::operator-;
using plugin_line_element::operator*;

namespace {

using plugin_line_element::kNoSide;
using plugin_line_element::kSideBottom;
using plugin_line_element::kSideLeft;
using plugin_line_element::kSideRight;
using plugin_line_element::kSideTop;
using plugin_shape_element::Geometry;
using Points = std::vector<LinePoint>;

constexpr float kSimpleStub = 60.0f;
constexpr float kRouteStub = 48.0f;
// A squared distance: the end may move 20 units before a new route is needed.
constexpr float kRouteReuseSq = 400.0f;
// Below one half, so the stubs of two facing sides can't pass each other in the gap.
constexpr float kFacingShare = 0.45f;
constexpr int kCurveSamples = 32;

// The step points away from the element. With no side it is zero, which callers rely on to leave
// the point in place.
LinePoint side_step(BindingSide side, float length) {
  switch (side) {
    case kSideTop: return {0.0f, length};
    case kSideRight: return {length, 0.0f};
    case kSideBottom: return {0.0f, -length};
    case kSideLeft: return {-length, 0.0f};
    default: return {0.0f, 0.0f};
  }
}

BindingSide side_or_none(const ToolBindingEnd& end) { return end.bound() ? end.side : kNoSide; }

float signum_or_zero(float v) { return static_cast<float>((v > 0.0f) - (v < 0.0f)); }

// Drops every point nearer than the limit to the last kept one (squared or plain distance).
void merge_near_points(Points& path, float limit_sq) {
  if (path.empty()) return;
  Points out{path.front()};
  for (std::size_t i = 1; i < path.size(); ++i) {
    // Compares with the last kept point, not the last input point, so a run of tiny steps still
    // adds up to a kept one. The first point always stays; the final one may go if it is too near.
    if (plugin_line_element::length_sq(path[i] - out.back()) >= limit_sq) out.push_back(path[i]);
  }
  path = std::move(out);
}

bool is_vertical_side(BindingSide side) { return side == kSideTop || side == kSideBottom; }

// An entity that also has shape geometry counts as a shape, and so remains an obstacle.
bool is_connector_entity(const core::World& world, ecs::Entity e) {
  return !world.has<Geometry>(e) &&
         (world.has<plugin_line_element::LineGeometry>(e) || world.has<plugin_line_element::PolylineGeometry>(e));
}

// Every element's world rectangle but the bound ones and the connectors.
std::vector<core::Rect> collect_tool_obstacles(const core::World& world, const LineToolState& tool) {
  std::vector<core::Rect> out;
  world.view<core::BoundingBox, core::Transform>().each(
      [&](ecs::Entity e, const core::BoundingBox& box, const core::Transform&) {
        if ((tool.start_binding.bound() && tool.start_binding.target == e) ||
            (tool.end_binding.bound() && tool.end_binding.target == e) || is_connector_entity(world, e)) {
          return;
        }
        const auto t = element_world_transform(world, e);
        if (!t) return;
        out.push_back(core::transformed_rect_bounds({box.min_x, box.min_y, box.max_x, box.max_y}, t->x, t->y,
                                                    t->scale_x, t->scale_y, t->rotation));
      });
  return out;
}

// The route from the router, rebuilt with stubs and tidied; none keeps the simple path.
Points refine_route(Points route, LinePoint a, LinePoint b, const LineToolState& tool, const Points& simple,
                    std::span<const core::Rect> rects) {
  // Works in stages: square the route, replace its ends by stubs, try the facing-sides shape, join
  // the drawn ends, then compare with the simple path. Squaring is repeated because the rebuilt
  // stubs and the facing path can bring back slanted segments.
  const BindingSide ss = side_or_none(tool.start_binding), es = side_or_none(tool.end_binding);
  orthogonalize_tool_path(route, ss, es);
  if (route.size() >= 2) {
    Points rebuilt{a};
    const auto stub_after = [&](LinePoint p, BindingSide side) {
      const LinePoint s = p + side_step(side, kRouteStub);
      if (plugin_line_element::length_sq(s - p) > 1.0f) rebuilt.push_back(s);
    };
    if (tool.start_binding.bound()) stub_after(a, ss);
    // Drops the router's own first and last points, since a and b take their place. The size check
    // above keeps these iterators valid.
    rebuilt.insert(rebuilt.end(), route.begin() + 1, route.end() - 1);
    if (tool.end_binding.bound()) stub_after(b, es);
    rebuilt.push_back(b);
    merge_near_points(rebuilt, 1.0f);
    drop_collinear_preview_points(rebuilt);
    route = std::move(rebuilt);
  }
  std::optional<LinePoint> first_hint, last_hint;
  // The second and the second-to-last points stand in for the stubs that the facing-sides path
  // expects.
  if (route.size() >= 2) first_hint = route[1];
  if (!route.empty()) last_hint = route[route.size() >= 2 ? route.size() - 2 : 0];
  if (auto facing = facing_sides_elbow_path(a, first_hint, ss, b, last_hint, es)) {
    // On a tie the facing path wins, as it has a single crossbar in the middle.
    if (count_path_rect_hits(*facing, rects) <= count_path_rect_hits(route, rects)) route = std::move(*facing);
  }
  orthogonalize_tool_path(route, ss, es);
  drop_collinear_preview_points(route);
  // The route may start at a side's route point instead of the drawn start; the simple path's ends
  // are where the line must begin and finish.
  if (route.empty() || plugin_line_element::distance(route.front(), simple.front()) > 0.5f) {
    route.insert(route.begin(), simple.front());
  }
  if (plugin_line_element::distance(route.back(), simple.back()) > 0.5f) route.push_back(simple.back());
  merge_near_points(route, 0.25f);
  drop_collinear_preview_points(route);
  // A route that still crosses something must cross fewer rectangles than the simple path to be
  // chosen.
  if (path_hits_any_rect(route, rects)) {
    return count_path_rect_hits(route, rects) < count_path_rect_hits(simple, rects) ? route : simple;
  }
  return route;
}

Points elbow_preview_path(LineToolState& tool, const core::World& world, const Points& simple) {
  // Taken once per gesture, at the first elbow preview; pointer_down clears it.
  if (!tool.obstacle_rects) tool.obstacle_rects = collect_tool_obstacles(world, tool);
  const std::vector<core::Rect>& rects = *tool.obstacle_rects;
  if (rects.empty() || !path_hits_any_rect(simple, rects)) return simple;
  const BindingSide ss = side_or_none(tool.start_binding), es = side_or_none(tool.end_binding);
  LinePoint a = simple.front(), b = simple.back();
  if (tool.start_binding.bound()) a = binding_side_route_point(world, tool.start_binding, ss).value_or(a);
  if (tool.end_binding.bound()) b = binding_side_route_point(world, tool.end_binding, es).value_or(b);
  Points route;
  // The distance is measured from the end the route was made for, not from the last move, so slow
  // drifting still leads to a new route. A shift of (12, 16) gives 144 + 256 = 400 and reuses it;
  // refine_route then fits it to the new end.
  if (tool.route_end && tool.cached_route && plugin_line_element::length_sq(*tool.route_end - b) <= kRouteReuseSq) {
    route = *tool.cached_route;
  } else {
    std::vector<plugin_line_element::RouteObstacle> obstacles;
    // Collected afresh, so an element bound during this drag is left out for the router.
    for (const core::Rect& r : collect_tool_obstacles(world, tool)) obstacles.push_back({std::nullopt, r});
    auto routed = plugin_line_element::route_orthogonal(a.first, a.second, b.first, b.second, ss, es, obstacles);
    if (!routed) return simple;
    tool.cached_route = *routed;
    tool.route_end = b;
    route = std::move(*routed);
  }
  return refine_route(std::move(route), a, b, tool, simple, rects);
}

}  // namespace

// Joins two sides that face opposite ways with a crossbar halfway between their stubs. Gives
// nothing for other side pairs or when a stub is missing, and the caller then uses its own path.
std::optional<Points> facing_sides_elbow_path(LinePoint start, std::optional<LinePoint> start_stub,
                                              BindingSide start_side, LinePoint end, std::optional<LinePoint> end_stub,
                                              BindingSide end_side) {
  if (!start_stub || !end_stub) return std::nullopt;
  const bool horizontal = (start_side == kSideRight && end_side == kSideLeft) ||
                          (start_side == kSideLeft && end_side == kSideRight);
  const bool vertical = (start_side == kSideBottom && end_side == kSideTop) ||
                        (start_side == kSideTop && end_side == kSideBottom);
  if (!horizontal && !vertical) return std::nullopt;
  const auto [sx, sy] = start;
  const auto [ex, ey] = end;
  const auto [ax, ay] = *start_stub;
  const auto [bx, by] = *end_stub;
  Points path;
  if (horizontal) {
    // Each stub is cut to 45% of the gap. With x from 0 to 100 and stubs of 60, h1 is 45, h2 is 55
    // and m is 50, so ends at (0, 0) and (100, 40) give corners at (50, 0) and (50, 40).
    const float h1 = sx + std::fmin(std::fabs(ax - sx), kFacingShare * std::fabs(ex - sx)) * signum_or_zero(ax - sx);
    const float h2 = ex + std::fmin(std::fabs(bx - ex), kFacingShare * std::fabs(sx - ex)) * signum_or_zero(bx - ex);
    const float m = (h1 + h2) / 2.0f;
    path = {start, {h1, ay}, {m, ay}, {m, by}, {h2, by}, end};
  } else {
    const float k1 = sy + std::fmin(std::fabs(ay - sy), kFacingShare * std::fabs(ey - sy)) * signum_or_zero(ay - sy);
    const float k2 = ey + std::fmin(std::fabs(by - ey), kFacingShare * std::fabs(sy - ey)) * signum_or_zero(by - ey);
    const float m = (k1 + k2) / 2.0f;
    path = {start, {ax, k1}, {ax, m}, {bx, m}, {bx, k2}, end};
  }
  merge_near_points(path, 1.0f);
  drop_collinear_preview_points(path);
  return path;
}

// Splits each slanted segment with one corner. The first segment leaves its side at a right angle
// and the last one arrives at a right angle; elsewhere the longer direction goes first, so (0, 0)
// to (30, 10) bends at (30, 0).
void orthogonalize_tool_path(Points& path, BindingSide start_side, BindingSide end_side) {
  if (path.size() < 2) return;
  const std::size_t n = path.size();
  Points out{path.front()};
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const LinePoint p = path[i], q = path[i + 1];
    const float dx = q.first - p.first, dy = q.second - p.second;
    if (std::fabs(dx) > 0.5f && std::fabs(dy) > 0.5f) {
      bool horizontal_first = std::fabs(dx) >= std::fabs(dy);
      // In a path of two points this segment is both first and last, and the start side decides.
      if (i == 0) {
        if (start_side != kNoSide) horizontal_first = !is_vertical_side(start_side);
      } else if (i == n - 2) {
        if (end_side != kNoSide) horizontal_first = is_vertical_side(end_side);
      }
      out.push_back(horizontal_first ? LinePoint{q.first, p.second} : LinePoint{p.first, q.second});
    }
    out.push_back(q);
  }
  merge_near_points(out, 1.0f);
  path = std::move(out);
}

void drop_collinear_preview_points(Points& path) {
  if (path.size() <= 2) return;
  std::size_t i = 1;
  while (i + 1 < path.size()) {
    const LinePoint a = path[i - 1], b = path[i], c = path[i + 1];
    const bool same_x = std::fabs(a.first - b.first) < 1.0f && std::fabs(b.first - c.first) < 1.0f;
    const bool same_y = std::fabs(a.second - b.second) < 1.0f && std::fabs(b.second - c.second) < 1.0f;
    if (same_x || same_y) {
      // The index stays put, since the next point has moved into this place and must be tested
      // against the same predecessor. The two end points are never removed.
      path.erase(path.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

bool path_hits_any_rect(std::span<const LinePoint> path, std::span<const core::Rect> rects) {
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    for (const core::Rect& r : rects) {
      if (plugin_line_element::segment_hits_rect_interior(path[i], path[i + 1], r)) return true;
    }
  }
  return false;
}

// Counts rectangles, not crossings: a path that passes through one rectangle three times scores 1.
std::size_t count_path_rect_hits(std::span<const LinePoint> path, std::span<const core::Rect> rects) {
  std::size_t count = 0;
  for (const core::Rect& r : rects) {
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      if (plugin_line_element::segment_hits_rect_interior(path[i], path[i + 1], r)) {
        ++count;
        break;
      }
    }
  }
  return count;
}

// Finds where a route should touch the target, worked out in local space and turned into world
// space at the end. Gives nothing when the target lacks a box or transform; callers then keep the
// drawn end.
std::optional<LinePoint> binding_side_route_point(const core::World& world, const ToolBindingEnd& end,
                                                  BindingSide side) {
  const auto* box = world.get<core::BoundingBox>(end.target);
  const auto t = element_world_transform(world, end.target);
  if (!box || !t) return std::nullopt;
  const Geometry* geometry = world.get<Geometry>(end.target);
  // A point of the side's line: the side's own coordinate from the box.
  const auto on_side_line = [&](LinePoint p) -> LinePoint {
    switch (side) {
      case kSideTop: return {p.first, box->max_y};
      case kSideRight: return {box->max_x, p.second};
      case kSideBottom: return {p.first, box->min_y};
      default: return {box->min_x, p.second};
    }
  };
  LinePoint local;
  if (end.kind == kToolAutoCenter) {
    const LinePoint middles[4] = {{0.0f, box->max_y}, {box->max_x, 0.0f}, {0.0f, box->min_y}, {box->min_x, 0.0f}};
    // The side code is the index, so the list must keep the order top, right, bottom, left. The
    // mask holds it within the four entries.
    local = middles[side & 3];
  } else if (end.side != side) {
    return std::nullopt;
  } else if (end.kind == kToolFixedSide) {
    std::optional<LinePoint> outline;
    if (geometry) outline = plugin_line_element::outline_point_from_side(*geometry, side, end.a);
    if (outline) {
      local = on_side_line(*outline);
    } else {
      // Without an outline point, the position is a share of the box's width or height: on a top
      // side from x -50 to 50, 0.25 gives x -25 at the box's top edge.
      const float s = std::clamp(end.a, 0.0f, 1.0f);
      local = on_side_line({box->min_x + s * (box->max_x - box->min_x), box->min_y + s * (box->max_y - box->min_y)});
    }
  } else {
    local = {end.a, end.b};
    if (geometry) {
      const auto o = plugin_line_element::nearest_outline_side_point(*geometry, end.a, end.b);
      // Moves the stored point out to the box edge, so the route starts clear of a shape whose
      // outline lies inside its box.
      if (o.side != kNoSide) local = on_side_line({o.x, o.y});
    }
  }
  return plugin_line_element::transform_point_local_to_world(local.first, local.second, *t);
}

Points line_tool_simple_path(const LineToolState& tool) {
  const LinePoint s = tool.start, e = tool.end;
  if (tool.line_type == kLineTypeCurved) {
    Points out;
    const LinePoint c1{e.first, s.second}, c2{s.first, e.second};
    // Both ends are included, so 32 steps give 33 points.
    for (int i = 0; i <= kCurveSamples; ++i) {
      const float t = static_cast<float>(i) / static_cast<float>(kCurveSamples);
      out.push_back(plugin_line_element::cubic_bezier_point(t, s, c1, c2, e));
    }
    return out;
  }
  if (!tool.is_elbow()) return {s, e};
  const BindingSide ss = side_or_none(tool.start_binding), es = side_or_none(tool.end_binding);
  Points path{s};
  std::optional<LinePoint> start_stub, end_stub;
  if (tool.start_binding.bound()) {
    start_stub = s + side_step(ss, kSimpleStub);
    path.push_back(*start_stub);
  }
  // The end stub serves only the facing-sides path; the path below reaches a bound end through its
  // choice of last leg.
  if (tool.end_binding.bound()) end_stub = e + side_step(es, kSimpleStub);
  if (auto facing = facing_sides_elbow_path(s, start_stub, ss, e, end_stub, es)) return *facing;
  const LinePoint p = start_stub.value_or(s);
  bool vertical_first;
  if (tool.end_binding.bound()) {
    // A left or right end needs a horizontal last leg, so the vertical one comes first. The end's
    // side outranks the start's here.
    vertical_first = es == kSideRight || es == kSideLeft;
  } else if (tool.start_binding.bound()) {
    vertical_first = is_vertical_side(ss);
  } else {
    vertical_first = tool.line_type == kLineTypeElbow;
  }
  const LinePoint corner = vertical_first ? LinePoint{p.first, e.second} : LinePoint{e.first, p.second};
  // True when the corner lies behind the start stub, so that the path would double back over it. A
  // top start at (0, 0) has its stub at (0, 60); a free end at (200, -100) puts the corner at (0,
  // -100), and the path goes through (100, 60) and (100, -100) instead.
  bool backwards = false;
  if (tool.start_binding.bound()) {
    switch (ss) {
      case kSideTop: backwards = corner.second - p.second < -0.5f; break;
      case kSideRight: backwards = corner.first - p.first < -0.5f; break;
      case kSideBottom: backwards = corner.second - p.second > 0.5f; break;
      case kSideLeft: backwards = corner.first - p.first > 0.5f; break;
      default: break;
    }
  }
  if (backwards) {
    // A Z through the middle, kept on the outer side of a bound side.
    const auto clamp_outward = [](float m, float against, BindingSide side, BindingSide low, BindingSide high) {
      // Keeps the middle leg from running into the element: for a right side at x 200, a middle of
      // 100 becomes 200.
      if (side == low) return std::fmin(m, against);
      if (side == high) return std::fmax(m, against);
      return m;
    };
    if (vertical_first) {
      float m = (e.first + p.first) / 2.0f;
      m = clamp_outward(m, p.first, ss, kSideLeft, kSideRight);
      m = clamp_outward(m, e.first, es, kSideLeft, kSideRight);
      path.push_back({m, p.second});
      path.push_back({m, e.second});
    } else {
      float m = (e.second + p.second) / 2.0f;
      m = clamp_outward(m, p.second, ss, kSideBottom, kSideTop);
      m = clamp_outward(m, e.second, es, kSideBottom, kSideTop);
      path.push_back({p.first, m});
      path.push_back({e.first, m});
    }
  } else if (plugin_line_element::length_sq(corner - p) > 1.0f) {
    path.push_back(corner);
  }
  path.push_back(e);
  merge_near_points(path, 1.0f);
  drop_collinear_preview_points(path);
  return path;
}

void update_line_tool_preview(LineToolState& tool, const core::World& world, core::ToolState& state) {
  const Points simple = line_tool_simple_path(tool);
  // A path merged to one point, as on a free elbow press, publishes nothing and leaves any earlier
  // preview and cached path as they were.
  if (simple.size() < 2) return;
  Points path = simple;
  if (tool.is_elbow()) {
    path = elbow_preview_path(tool, world, simple);
    // Stored for line_tool_spawn_command, so the created elbow follows the path on screen.
    tool.cached_path = path;
  }
  core::PolylinePreview preview{std::move(path), tool.color, tool.arrow, tool.arrow_style, tool.thickness, false};
  state.set_named(std::string(core::kPolylinePreviewState), std::move(preview));
}

}  // namespace tarvel::plugin_line
