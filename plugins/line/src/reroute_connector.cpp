/*
 * Computes a new elbow route for one bound connector and stores it together with everything that
 * depends on it. Binding, path, label place and target rects are read first, then the search runs
 * in world space, and only a found route is written. After that come the bounds, the label and the
 * shared index, each relying on the path stored before it.
 */
#include <vector>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/bounds.hpp"
#include "tarvel/plugins/line-element/contour.hpp"
#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line-element/gaps.hpp"
#include "tarvel/plugins/line/bound_elbow_route.hpp"
#include "tarvel/plugins/line/label.hpp"
#include "tarvel/plugins/line/local_point.hpp"
#include "tarvel/plugins/line/routing_index.hpp"
#include "tarvel/plugins/line/routing_measures.hpp"

namespace tarvel::plugin_line {

using namespace plugin_line_element;

// Reads the transform stored on the target, without any tool preview. Empty for an unbound end or
// a target that has no transform.
TargetTransform binding_target_transform(const core::World& world, const std::optional<BindingEnd>& end) {
  if (!end) return std::nullopt;
  if (const auto* t = world.get<core::Transform>(end->target)) return *t;
  return std::nullopt;
}

// An empty result simply adds nothing when the connector's box is grown later on.
std::optional<core::Rect> binding_target_world_rect(const core::World& world, const std::optional<BindingEnd>& end,
                                                    const TargetTransform& target) {
  if (!end || !target) return std::nullopt;
  const auto* box = world.get<core::BoundingBox>(end->target);
  if (!box) return std::nullopt;
  return core::transformed_rect_bounds({box->min_x, box->min_y, box->max_x, box->max_y}, target->x, target->y,
                                       target->scale_x, target->scale_y, target->rotation);
}

// Returns false without having changed anything if the entity lacks a binding or a polyline, or if
// no route is found. The index may be null.
bool reroute_bound_connector(core::World& world, ecs::Entity entity, RoutingIndex* index, SidePairSearch pairs) {
  const auto* binding_now = world.get<LineBinding>(entity);
  if (!binding_now) return false;
  LineBinding binding = *binding_now;
  const auto* geometry_now = world.get<PolylineGeometry>(entity);
  if (!geometry_now) return false;
  const PolylineGeometry geometry = *geometry_now;
  // The label keeps its place on the page: its point on the old path, projected onto the new one.
  std::optional<float> label_t;
  // The gap's fraction takes precedence over the label's when both are present.
  if (const auto* gap = world.get<LineGap>(entity)) {
    label_t = gap->t;
  } else if (const auto* label = world.get<LineLabel>(entity)) {
    label_t = label->position_t;
  }
  std::optional<LinePoint> label_anchor;
  // Must be taken from the old path, as the fraction alone would land elsewhere on a route of
  // another length.
  if (label_t) label_anchor = polyline_geometry_point_at_fraction(geometry, *label_t);
  std::optional<core::Transform> own;
  if (const auto* t = world.get<core::Transform>(entity)) own = *t;
  const TargetTransform ts = binding_target_transform(world, binding.start);
  const TargetTransform te = binding_target_transform(world, binding.end);
  const auto start_rect = binding_target_world_rect(world, binding.start, ts);
  const auto end_rect = binding_target_world_rect(world, binding.end, te);

  std::vector<LinePoint> world_points = geometry.points;
  // Stored points are local while the search compares them with other elements, so they go to
  // world space here and the result comes back through the same transform.
  if (own) {
    for (LinePoint& p : world_points) p = transform_point_local_to_world(p.first, p.second, *own);
  }
  const auto route = find_bound_elbow_route(entity, binding.start, binding.end, world, world_points, false, ts, te,
                                            nullptr, index, pairs);
  if (!route) return false;

  std::optional<core::BoundingBox> bounds;
  if (auto* g = world.get_mut<PolylineGeometry>(entity)) {
    g->points = route->path;
    if (own) {
      for (LinePoint& p : g->points) p = world_to_local_point(p, *own);
    }
    // The handles belonged to the old points and do not fit the new ones. The path now comes from
    // the search, so it no longer counts as routed by the user.
    g->handles.reset();
    g->user_routed = false;
    bounds = polyline_bounds(*g);
  }
  if (auto* b = world.get_mut<LineBinding>(entity)) {
    // An auto_center end adopts the side the route leaves from; for other modes the stored side is
    // kept.
    if (b->start && b->start->anchor.mode == BindingAnchorMode::auto_center) b->start->anchor.side = route->start_side;
    if (b->end && b->end->anchor.mode == BindingAnchorMode::auto_center) b->end->anchor.side = route->end_side;
  }
  if (bounds) {
    // Same rule as in the refit: the box spans the path and both target rects.
    const core::Rect grown =
        union_target_rects({bounds->min_x, bounds->min_y, bounds->max_x, bounds->max_y}, start_rect, end_rect);
    if (auto* box = world.get_mut<core::BoundingBox>(entity)) *box = {grown.min_x, grown.min_y, grown.max_x, grown.max_y};
    world.tracker().mark_changed<core::BoundingBox>(entity);
  }
  world.tracker().mark_changed<PolylineGeometry>(entity);
  // The fraction is matched against the path just stored, and the text is placed from that
  // fraction, so these two calls need this order.
  keep_label_fraction(world, entity, label_anchor);
  place_label_text(world, entity);
  // Brings the shared index up to date for both the path and the moved label text; otherwise
  // connectors routed later in the frame would be checked against the old places.
  if (index) {
    index->refresh(world, entity);
    if (const auto* label = world.get<LineLabel>(entity)) index->refresh(world, label->text_entity);
  }
  return true;
}

}  // namespace tarvel::plugin_line
