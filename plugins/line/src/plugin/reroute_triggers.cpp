/*
 * Finds elbow connectors that a change has put in the way of an element and routes them again, and
 * keeps bound connectors stacked above their targets. Rerouting has two passes: the first tests
 * paths against the rects of elements whose transform changed, the second runs only after a change
 * to something that acts as an obstacle and tests against the routing obstacles. Both collect
 * entities first and reroute afterwards, so the second pass reads paths the first has already
 * renewed. A frame index and a record of unroutable elbows can be shared between them to save
 * repeated work.
 */
#include <algorithm>
#include <array>
#include <limits>

#include "connector_refit.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/world_transform.hpp"
#include "tarvel/plugins/line/binding_geometry.hpp"
#include "tarvel/plugins/line/label.hpp"
#include "tarvel/plugins/line/routing_index.hpp"
#include "tarvel/plugins/line/routing_measures.hpp"
#include "tarvel/plugins/line/routing_obstacles.hpp"
#include "tarvel/plugins/shape-element/components.hpp"

namespace tarvel::plugin_line {

namespace {

struct MovedElement {
  ecs::Entity entity;
  core::Rect rect;
};

// An elbow needs at least one segment and one bound end; a free-standing orthogonal path is left
// as drawn.
bool is_elbow_connector(const PolylineGeometry& path, const LineBinding& binding) {
  return path.orthogonal && path.points.size() >= 2 && (binding.start || binding.end);
}

bool is_bound_to(const LineBinding& binding, ecs::Entity e) {
  return (binding.start && binding.start->target == e) || (binding.end && binding.end->target == e);
}

// Into a list the caller keeps, so a pass over every elbow does not allocate one per connector.
void elbow_world_points_into(const core::World& world, ecs::Entity e, const PolylineGeometry& path,
                             std::vector<LinePoint>& out) {
  const TargetTransform frame = core::world_transform(world, e);
  out.clear();
  for (const LinePoint& p : path.points) out.push_back(map_point_if_transform(frame, p));
}

std::vector<LinePoint> elbow_world_points(const core::World& world, ecs::Entity e, const PolylineGeometry& path) {
  std::vector<LinePoint> out;
  elbow_world_points_into(world, e, path, out);
  return out;
}

// Lists what could newly cover a connector. Children, straight lines and polylines without a shape
// Geometry are left out, as are elements lacking a box or a transform.
std::vector<MovedElement> moved_elements(const core::World& world) {
  const std::array types{ecs::component_id<core::Transform>()};
  std::vector<MovedElement> out;
  for (const ecs::Entity e : world.tracker().changed_entities_for_types(types)) {
    if (world.has<core::Parent>(e) || world.has<LineGeometry>(e)) continue;
    if (world.has<PolylineGeometry>(e) && !world.has<plugin_shape_element::Geometry>(e)) continue;
    const auto* box = world.get<core::BoundingBox>(e);
    const auto t = core::world_transform(world, e);
    if (!box || !t) continue;
    out.push_back({e, core::transformed_rect_bounds({box->min_x, box->min_y, box->max_x, box->max_y}, t->x, t->y,
                                                    t->scale_x, t->scale_y, t->rotation)});
  }
  return out;
}

// Cheap test that spares the second pass: one changed shape, or one closed or filled polyline, is
// enough to answer yes.
bool obstacle_like_change(const core::World& world) {
  const std::array types{ecs::component_id<core::Transform>(), ecs::component_id<core::BoundingBox>(),
                         ecs::component_id<plugin_shape_element::Geometry>()};
  for (const ecs::Entity e : world.tracker().changed_entities_for_types(types)) {
    if (world.has<plugin_shape_element::Geometry>(e) || is_closed_or_filled_polyline(world, e)) return true;
  }
  return false;
}

// Works with or without the shared index; the record of unroutable elbows is used only together
// with it. The log hears of each connector before its route is touched.
void reroute_all(core::World& world, const std::vector<ecs::Entity>& list, ConnectorEditLog* log,
                 FrameRoutingIndex* index, UnroutableElbows* unroutable) {
  std::optional<RouteSearchInputs> read;
  for (const ecs::Entity e : list) {
    if (log) log->before_change(world, e);
    if (!index) {
      (void)reroute_bound_connector(world, e);
      continue;
    }
    RoutingIndex& shared = index->get();
    // A connector already known to have no route is skipped. The inputs in read pass from this
    // check to record for the same connector, so the two calls belong together and in this order.
    if (unroutable && unroutable->still_unroutable(world, e, shared, read)) continue;
    // A successful reroute refreshes its own entry in the shared index, so the connectors after it
    // in the list are routed against the new path.
    const bool routed = reroute_bound_connector(world, e, &shared);
    if (unroutable) unroutable->record(world, e, shared, routed, std::move(read));
  }
}

}  // namespace

void reroute_covered_elbows(core::World& world, const std::unordered_set<ecs::Entity>& leave_alone,
                            ConnectorEditLog* log, FrameRoutingIndex* index, UnroutableElbows* unroutable) {
  // Both passes look only at bound connectors: without one, the moved elements need not be listed.
  if (world.store().count<LineBinding>() == 0) return;
  const std::vector<MovedElement> moved = moved_elements(world);
  if (!moved.empty()) {
    std::vector<ecs::Entity> covered;
    std::vector<LinePoint> points;
    world.view<PolylineGeometry, LineBinding>().each(
        [&](ecs::Entity p, const PolylineGeometry& path, const LineBinding& binding) {
          if (!is_elbow_connector(path, binding) || leave_alone.contains(p)) return;
          elbow_world_points_into(world, p, path, points);
          for (const MovedElement& m : moved) {
            // An element the connector is bound to naturally touches its end and must not count as
            // covering it.
            if (is_bound_to(binding, m.entity)) continue;
            // Written as i + 1 < size to keep the unsigned index from wrapping; four points give
            // three segments.
            for (std::size_t i = 0; i + 1 < points.size(); ++i) {
              if (segment_hits_rect_interior(points[i], points[i + 1], m.rect)) {
                // Returning at the first hit lists a connector once, however many moved elements
                // lie on it.
                covered.push_back(p);
                return;
              }
            }
          }
        });
    reroute_all(world, covered, log, index, unroutable);
  }
  if (!obstacle_like_change(world)) return;
  std::vector<ecs::Entity> blocked;
  // One set of lists for the whole pass: a board's worth of connectors is looked at.
  std::vector<ecs::Entity> ignore, targets;
  std::vector<LinePoint> points;
  world.view<PolylineGeometry, LineBinding>().each(
      [&](ecs::Entity p, const PolylineGeometry& path, const LineBinding& binding) {
        if (!is_elbow_connector(path, binding)) return;
        targets.clear();
        if (binding.start) targets.push_back(binding.start->target);
        if (binding.end) targets.push_back(binding.end->target);
        // The lists are refilled for each connector. Its own entity, its targets and its label
        // text are ignored, as the route would otherwise run into them at once.
        ignore.assign({p});
        ignore.insert(ignore.end(), targets.begin(), targets.end());
        if (const auto* label = world.get<LineLabel>(p)) ignore.push_back(label->text_entity);
        if (index) {
          // The frame's one walk answers what this connector's own walk would.
          elbow_world_points_into(world, p, path, points);
          if (index->get().path_hits_obstacle(world, points, ignore, targets)) blocked.push_back(p);
          return;
        }
        const auto obstacles = collect_routing_obstacles(world, ignore, targets, nullptr);
        if (obstacles.empty()) return;
        if (count_route_obstacle_hits(elbow_world_points(world, p, path), obstacles) != 0) blocked.push_back(p);
      });
  reroute_all(world, blocked, log, index, unroutable);
}

// Gives each bound connector the layer of its topmost target and a z one higher. Connectors with
// no target that has a ZIndex keep their own.
void keep_bound_connectors_above_targets(core::World& world, ConnectorEditLog* log) {
  std::vector<ecs::Entity> connectors;
  // Collected before the loop, because inserting a ZIndex while the view is being walked could
  // disturb the walk.
  world.view<LineBinding>().each([&](ecs::Entity e, const LineBinding&) { connectors.push_back(e); });
  for (const ecs::Entity c : connectors) {
    const LineBinding binding = *world.get<LineBinding>(c);
    std::optional<std::uint8_t> layer;
    std::int32_t z = 0;
    for (const auto* end : {&binding.start, &binding.end}) {
      if (!*end) continue;
      const auto* target = world.get<core::ZIndex>((*end)->target);
      if (!target) continue;
      // The layer decides before z, and z counts only between equal layers. Targets at layer 1, z
      // 9 and layer 2, z 3 put the connector at layer 2, z 4; with z 5 and z 9 on one layer it
      // gets z 10. The first target's z is taken as it is, so negative values work too.
      if (!layer || *layer < target->layer) {
        layer = target->layer;
        z = target->z;
      } else if (*layer == target->layer) {
        z = std::max(z, target->z);
      }
    }
    if (!layer) continue;
    // One above the target, saturating at the top of the range.
    const std::int32_t above = z == std::numeric_limits<std::int32_t>::max() ? z : z + 1;
    const core::ZIndex wanted{above, *layer};
    // A connector already in place is neither logged nor marked, so a settled board produces no
    // changes here.
    if (const auto* own = world.get<core::ZIndex>(c); own && *own == wanted) continue;
    if (log) log->before_change(world, c);
    (void)world.insert(c, wanted);
    world.tracker().mark_changed<core::ZIndex>(c);
  }
}

}  // namespace tarvel::plugin_line
