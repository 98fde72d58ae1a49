/*
 * Decides which entities stand in a connector's way and turns their geometry into rectangles and
 * sampled paths in world space. The per-entity rules are separate functions shared by the collect
 * functions, which walk the world on each call, and by RoutingIndex, which keeps the results. A
 * change to a rule therefore reaches both, but the way the rules are combined is written twice and
 * must be kept in step. Where a preview is given, its transforms are consulted for positions.
 */
#include "tarvel/plugins/line/routing_obstacles.hpp"

#include <algorithm>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/line-element/contour.hpp"
#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line-element/point_math.hpp"
#include "tarvel/plugins/shape-element/components.hpp"

namespace tarvel::plugin_line {

using namespace plugin_line_element;

namespace {

bool listed(std::span<const ecs::Entity> list, ecs::Entity e) { return std::find(list.begin(), list.end(), e) != list.end(); }

// Passes rectangles to sink in the order of the world's walk. RoutingIndex::keeps repeats this
// filter for stored entries, so the two must agree or an index and a fresh walk would answer
// differently.
template <class Sink>
void each_obstacle_rect(const core::World& world, std::span<const ecs::Entity> excluded,
                        std::span<const ecs::Entity> targets, const core::ToolState* preview, Sink&& sink) {
  world.view<core::BoundingBox>().each([&](ecs::Entity e, const core::BoundingBox& box) {
    if (listed(excluded, e)) return;
    const ObstacleKind kind = obstacle_kind(world, e);
    if (kind == ObstacleKind::none || (kind == ObstacleKind::group && !is_group_obstacle(world, e, targets))) return;
    if (const auto r = obstacle_world_rect(world, e, box, preview)) sink(*r);
  });
}

}  // namespace

// The geometry test comes first, so a group that also has shape geometry is an obstacle whatever
// the targets are. Open, unfilled polylines and plain lines are none; they matter only as
// neighbours.
ObstacleKind obstacle_kind(const core::World& world, ecs::Entity e) {
  if (world.has<plugin_shape_element::Geometry>(e) || is_closed_or_filled_polyline(world, e)) return ObstacleKind::always;
  return world.has<core::Group>(e) ? ObstacleKind::group : ObstacleKind::none;
}

std::optional<core::Rect> obstacle_world_rect(const core::World& world, ecs::Entity e, const core::BoundingBox& box,
                                              const core::ToolState* preview) {
  // With a preview its answer is final: no transform there means no rectangle. neighbour_path
  // differs and falls back to the world transform.
  const auto t = preview ? core::effective_world_transform(*preview, world, e) : core::world_transform(world, e);
  if (!t) return std::nullopt;
  return core::transformed_rect_bounds({box.min_x, box.min_y, box.max_x, box.max_y}, t->x, t->y, t->scale_x,
                                       t->scale_y, t->rotation);
}

namespace {

// The local points become the world ones in place: they are the path's own list.
std::optional<NeighbourConnectorPath> neighbour_path(const core::World& world, ecs::Entity e,
                                                     std::vector<LinePoint> points, const core::ToolState* preview) {
  std::optional<core::Transform> t;
  if (preview) t = core::effective_world_transform(*preview, world, e);
  if (!t) t = core::world_transform(world, e);
  if (!t) return std::nullopt;
  for (LinePoint& p : points) p = transform_point_local_to_world(p.first, p.second, *t);
  // Bounds are taken after the points are transformed, because the crossing count compares them
  // with a path in world space. An empty list ends here, so every neighbour path has at least one
  // point.
  const auto bounds = path_bounds(points);
  if (!bounds) return std::nullopt;
  return NeighbourConnectorPath{*bounds, std::move(points)};
}

}  // namespace

std::optional<NeighbourConnectorPath> neighbour_line_path(const core::World& world, ecs::Entity e,
                                                          const LineGeometry& g, const core::ToolState* preview) {
  // An entity with shape geometry is already an obstacle and is not counted as a connector as
  // well.
  if (world.has<plugin_shape_element::Geometry>(e)) return std::nullopt;
  const LinePoint s{g.start_x, g.start_y};
  const LinePoint f{g.end_x, g.end_y};
  std::vector<LinePoint> local{s};
  if (g.ctrl1 && g.ctrl2) {
    // The curve becomes 12 chords. k starts at 1 because the start point is already in the list,
    // and k = 12 gives parameter 1, the end. With only one control point set, the line is taken as
    // straight.
    for (int k = 1; k <= 12; ++k) local.push_back(cubic_bezier_point(static_cast<float>(k) / 12.0f, s, *g.ctrl1, *g.ctrl2, f));
  } else {
    local.push_back(f);
  }
  return neighbour_path(world, e, std::move(local), preview);
}

// Closed and filled polylines are not left out here, so such an entity can be both an obstacle and
// a neighbour.
std::optional<NeighbourConnectorPath> neighbour_polyline_path(const core::World& world, ecs::Entity e,
                                                              const PolylineGeometry& p,
                                                              const core::ToolState* preview) {
  if (world.has<plugin_shape_element::Geometry>(e)) return std::nullopt;
  const auto handles = polyline_handles(p);
  // The pointer refers to the local optional, which outlives the call; null means that all
  // segments are straight.
  return neighbour_path(world, e, polyline_crossing_samples(p.points, handles ? &*handles : nullptr), preview);
}

// When both ends are bound to one entity it appears twice, which does no harm to the membership
// tests made with this list.
std::vector<ecs::Entity> binding_target_entities(const LineBinding& binding) {
  std::vector<ecs::Entity> out;
  if (binding.start) out.push_back(binding.start->target);
  if (binding.end) out.push_back(binding.end->target);
  return out;
}

// A fill is enough: an open polyline with a fill blocks as a closed one does.
bool is_closed_or_filled_polyline(const core::World& world, ecs::Entity e) {
  const auto* p = world.get<PolylineGeometry>(e);
  return p && (p->closed || p->fill.has_value());
}

// A group holding a target must not block, or a connector could not reach a shape inside the
// group's own rectangle. Only direct members are looked at, not members of nested groups, and a
// group without a member list blocks unless it is itself a target.
bool is_group_obstacle(const core::World& world, ecs::Entity e, std::span<const ecs::Entity> targets) {
  if (!world.has<core::Group>(e) || listed(targets, e)) return false;
  const auto* members = world.get<core::GroupMembers>(e);
  if (!members) return true;
  return std::none_of(members->members.begin(), members->members.end(),
                      [&](ecs::Entity m) { return listed(targets, m); });
}

// Every obstacle is a bare rectangle without an outline, as in the index.
std::vector<RouteObstacle> collect_routing_obstacles(const core::World& world, std::span<const ecs::Entity> excluded,
                                                     std::span<const ecs::Entity> targets,
                                                     const core::ToolState* preview) {
  std::vector<RouteObstacle> out;
  each_obstacle_rect(world, excluded, targets, preview, [&](const core::Rect& r) { out.push_back({std::nullopt, r}); });
  return out;
}

std::vector<core::Rect> collect_obstacle_rects(const core::World& world, std::span<const ecs::Entity> excluded,
                                               std::span<const ecs::Entity> targets, const core::ToolState* preview) {
  std::vector<core::Rect> out;
  each_obstacle_rect(world, excluded, targets, preview, [&](const core::Rect& r) { out.push_back(r); });
  return out;
}

// Lines come before polylines, the order the index also uses, and an entity with both geometries
// can give two paths.
std::vector<NeighbourConnectorPath> collect_neighbour_connector_paths(const core::World& world,
                                                                      std::span<const ecs::Entity> excluded,
                                                                      const core::ToolState* preview) {
  std::vector<NeighbourConnectorPath> out;
  world.view<LineGeometry>().each([&](ecs::Entity e, const LineGeometry& g) {
    if (listed(excluded, e)) return;
    if (auto path = neighbour_line_path(world, e, g, preview)) out.push_back(std::move(*path));
  });
  world.view<PolylineGeometry>().each([&](ecs::Entity e, const PolylineGeometry& p) {
    if (listed(excluded, e)) return;
    if (auto path = neighbour_polyline_path(world, e, p, preview)) out.push_back(std::move(*path));
  });
  return out;
}

// Flattens the polyline into points for crossing tests. Each segment adds only the points after
// its start, so joints are not doubled: three points with the first segment curved and the second
// straight give 1 + 12 + 1 = 14 points. Fewer than two points come back unchanged.
std::vector<LinePoint> polyline_crossing_samples(std::span<const LinePoint> points, const HandleList* handles) {
  if (points.size() < 2) return std::vector<LinePoint>(points.begin(), points.end());
  std::vector<LinePoint> out;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    if (out.empty()) out.push_back(points[i]);
    // A curve needs the outgoing handle at its start and the incoming one at its end; with either
    // missing, or a handle list that is too short, the segment is straight.
    const bool curved = handles && i + 1 < handles->size() && (*handles)[i].out && (*handles)[i + 1].in;
    if (curved) {
      const LinePoint p0 = points[i], p3 = points[i + 1];
      // Handles are offsets from their own point, so they are added to it to get the control
      // points.
      const LinePoint c1 = p0 + *(*handles)[i].out, c2 = p3 + *(*handles)[i + 1].in;
      for (int k = 1; k <= 12; ++k) out.push_back(cubic_bezier_point(static_cast<float>(k) / 12.0f, p0, c1, c2, p3));
    } else {
      out.push_back(points[i + 1]);
    }
  }
  return out;
}

// Leaves the input as it is and returns new points in the same order, unlike neighbour_path, which
// overwrites its list.
std::vector<LinePoint> points_local_to_world(std::span<const LinePoint> points, const core::Transform& transform) {
  std::vector<LinePoint> out;
  out.reserve(points.size());
  for (const LinePoint& p : points) out.push_back(transform_point_local_to_world(p.first, p.second, transform));
  return out;
}

}  // namespace tarvel::plugin_line
