#include "tarvel/plugins/line/unroutable_elbows.hpp"

#include <algorithm>

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/contour.hpp"
#include "tarvel/plugins/line/bound_elbow_route.hpp"
#include "tarvel/plugins/line/label.hpp"
#include "tarvel/plugins/line/routing_index.hpp"

namespace tarvel::plugin_line {

namespace {

using plugin_line_element::LinePoint;

void grow_to(core::Rect& r, LinePoint p) {
  r = {std::min(r.min_x, p.first), std::min(r.min_y, p.second), std::max(r.max_x, p.first),
       std::max(r.max_y, p.second)};
}
// Inclusive, as the router's own area test.
bool meets(const core::Rect& r, const core::Rect& area) {
  return r.max_x >= area.min_x && area.max_x >= r.min_x && r.max_y >= area.min_y && area.max_y >= r.min_y;
}
core::Rect grown_by(const core::Rect& r, float d) { return {r.min_x - d, r.min_y - d, r.max_x + d, r.max_y + d}; }
core::Rect union_of(const core::Rect& a, const core::Rect& b) {
  return {std::min(a.min_x, b.min_x), std::min(a.min_y, b.min_y), std::max(a.max_x, b.max_x),
          std::max(a.max_y, b.max_y)};
}

// Value by value: a list insert costs more than the few numbers it appends.
template <class... Values>
void put(std::vector<float>& out, Values... values) {
  (out.push_back(values), ...);
}
void put_transform(std::vector<float>& out, const TargetTransform& t) {
  out.push_back(t ? 1.0f : 0.0f);
  if (t) put(out, t->x, t->y, t->scale_x, t->scale_y, t->rotation);
}
void put_point(std::vector<float>& out, const std::optional<LinePoint>& p) {
  out.push_back(p ? 1.0f : 0.0f);
  if (p) put(out, p->first, p->second);
}
void put_rect(std::vector<float>& out, const core::Rect& r) { put(out, r.min_x, r.min_y, r.max_x, r.max_y); }

}  // namespace

// The reach of a search. Every path it weighs is built from the current path,
// the end points of the sides and, through the router, the coordinates of the
// obstacles touching the router's areas (within 24 of their edges) and of the
// routers' stubs (48); tidying and the fit add stubs of at most 60. Routers
// keep only the obstacles touching their areas (the end points grown by 200).
// So the paths lie within P: those points and obstacles grown by 100; only
// obstacles meeting P can be hit and only neighbours meeting P grown by 8 crossed.
std::optional<RouteSearchInputs> route_search_inputs(const core::World& world, ecs::Entity connector,
                                                     const RoutingIndex& index) {
  const auto* binding = world.get<LineBinding>(connector);
  const auto* geometry = world.get<PolylineGeometry>(connector);
  if (!binding || !geometry || !binding->start || !binding->end || geometry->points.empty()) return std::nullopt;
  RouteSearchInputs in;
  std::vector<float>& out = in.numbers;
  // Room for a path, both ends' sides and a board's worth of nearby obstacles and neighbours.
  out.reserve(1024);
  const auto* own = world.get<core::Transform>(connector);
  std::vector<LinePoint> points = geometry->points;
  if (own) {
    for (LinePoint& p : points) p = plugin_line_element::transform_point_local_to_world(p.first, p.second, *own);
  }
  out.push_back(static_cast<float>(points.size()));
  for (const LinePoint& p : points) put(out, p.first, p.second);
  core::Rect ends{points[0].first, points[0].second, points[0].first, points[0].second};
  for (const LinePoint& p : points) grow_to(ends, p);

  std::vector<ecs::Entity> excluded{connector};
  if (const auto* label = world.get<LineLabel>(connector)) excluded.push_back(label->text_entity);
  const std::vector<ecs::Entity> targets{binding->start->target, binding->end->target};
  for (const ecs::Entity e : excluded) in.entities.push_back(e.to_bits());
  for (const auto* end : {&binding->start, &binding->end}) {
    const BindingEnd& b = **end;
    in.entities.push_back(b.target.to_bits());
    put(out, static_cast<float>(b.anchor.mode), static_cast<float>(b.anchor.side));
    put_transform(out, binding_target_transform(world, *end));
    for (BindingSide s = 0; s < 4; ++s) {
      const auto box_point = bound_end_box_point_for_side(b, world, s, nullptr);
      const auto outline_point = bound_end_outline_point_for_side(b, world, s, nullptr);
      put_point(out, box_point);
      put_point(out, outline_point);
      if (box_point) grow_to(ends, *box_point);
      if (outline_point) grow_to(ends, *outline_point);
    }
  }

  const core::Rect area = grown_by(ends, 200.0f);
  const auto all = index.all_obstacles();
  core::Rect reach = area;
  for (const std::size_t i : index.obstacles_near(area)) {
    if (meets(all[i].rect, area) && index.keeps_obstacle(world, i, excluded, targets)) {
      reach = union_of(reach, all[i].rect);
    }
  }
  reach = grown_by(reach, 100.0f);
  for (const std::size_t i : index.obstacles_near(reach)) {
    if (!meets(all[i].rect, reach) || !index.keeps_obstacle(world, i, excluded, targets)) continue;
    out.push_back(static_cast<float>(i));
    put_rect(out, all[i].rect);
  }
  const core::Rect crossing_reach = grown_by(reach, 10.0f);
  const std::vector<ecs::Entity> not_neighbours{connector, targets[0], targets[1]};
  for (const auto& run : index.neighbour_runs(not_neighbours)) {
    for (const NeighbourConnectorPath& n : run) {
      if (!meets(n.bounds, crossing_reach)) continue;
      put_rect(out, n.bounds);
      out.push_back(static_cast<float>(n.points.size()));
      for (const LinePoint& p : n.points) put(out, p.first, p.second);
    }
  }
  return in;
}

bool UnroutableElbows::still_unroutable(const core::World& world, ecs::Entity connector, const RoutingIndex& index,
                                        std::optional<RouteSearchInputs>& read) const {
  read.reset();
  const auto it = entries_.find(connector);
  if (it == entries_.end()) return false;
  read = route_search_inputs(world, connector, index);
  return read && *read == it->second;
}

void UnroutableElbows::record(const core::World& world, ecs::Entity connector, const RoutingIndex& index,
                              bool routed, std::optional<RouteSearchInputs> read) {
  if (routed) {
    entries_.erase(connector);
    return;
  }
  if (!read) read = route_search_inputs(world, connector, index);
  if (read) {
    entries_[connector] = std::move(*read);
  } else {
    entries_.erase(connector);
  }
}

}  // namespace tarvel::plugin_line
