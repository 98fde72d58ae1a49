#include "tarvel/plugins/line/routing_index.hpp"

#include <algorithm>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/world.hpp"

namespace tarvel::plugin_line {

namespace {

bool in_list(std::span<const ecs::Entity> list, ecs::Entity e) { return std::find(list.begin(), list.end(), e) != list.end(); }

}  // namespace

RoutingIndex::RoutingIndex(const core::World& world, const core::ToolState* preview) : preview_(preview) {
  world.view<core::BoundingBox>().each([&](ecs::Entity e, const core::BoundingBox& box) {
    const ObstacleKind kind = obstacle_kind(world, e);
    if (kind == ObstacleKind::none) return;
    const auto r = obstacle_world_rect(world, e, box, preview);
    if (!r) return;
    if (kind == ObstacleKind::group) groups_.push_back(obstacle_entries_.size());
    obstacle_at_[e] = obstacle_entries_.size();
    obstacle_entries_.push_back({e, kind});
    obstacles_.push_back({std::nullopt, *r});
    rects_.push_back(*r);
  });
  const auto add = [&](ecs::Entity e, std::optional<NeighbourConnectorPath> path) {
    if (!path) return;
    neighbour_at_[e].push_back(neighbours_.size());
    neighbour_entities_.push_back(e);
    neighbours_.push_back(std::move(*path));
  };
  world.view<LineGeometry>().each(
      [&](ecs::Entity e, const LineGeometry& g) { add(e, neighbour_line_path(world, e, g, preview)); });
  world.view<PolylineGeometry>().each(
      [&](ecs::Entity e, const PolylineGeometry& p) { add(e, neighbour_polyline_path(world, e, p, preview)); });
}

bool RoutingIndex::keeps(const core::World& world, const Entry& entry, std::span<const ecs::Entity> excluded,
                         std::span<const ecs::Entity> targets) const {
  if (in_list(excluded, entry.entity)) return false;
  return entry.kind == ObstacleKind::always || is_group_obstacle(world, entry.entity, targets);
}

bool RoutingIndex::filters_nothing(const core::World& world, std::span<const ecs::Entity> excluded,
                                   std::span<const ecs::Entity> targets) const {
  for (const ecs::Entity e : excluded) {
    if (obstacle_at_.contains(e)) return false;
  }
  return std::all_of(groups_.begin(), groups_.end(), [&](std::size_t i) {
    return keeps(world, obstacle_entries_[i], excluded, targets);
  });
}

std::vector<RouteObstacle> RoutingIndex::routing_obstacles(const core::World& world,
                                                           std::span<const ecs::Entity> excluded,
                                                           std::span<const ecs::Entity> targets) const {
  if (filters_nothing(world, excluded, targets)) return obstacles_;
  std::vector<RouteObstacle> out;
  out.reserve(obstacles_.size());
  for (std::size_t i = 0; i < obstacles_.size(); ++i) {
    if (keeps(world, obstacle_entries_[i], excluded, targets)) out.push_back(obstacles_[i]);
  }
  return out;
}

std::vector<core::Rect> RoutingIndex::obstacle_rects(const core::World& world, std::span<const ecs::Entity> excluded,
                                                     std::span<const ecs::Entity> targets) const {
  if (filters_nothing(world, excluded, targets)) return rects_;
  std::vector<core::Rect> out;
  out.reserve(rects_.size());
  for (std::size_t i = 0; i < rects_.size(); ++i) {
    if (keeps(world, obstacle_entries_[i], excluded, targets)) out.push_back(rects_[i]);
  }
  return out;
}

std::vector<std::span<const NeighbourConnectorPath>> RoutingIndex::neighbour_runs(
    std::span<const ecs::Entity> excluded) const {
  std::vector<std::size_t> cuts;
  for (const ecs::Entity e : excluded) {
    if (const auto it = neighbour_at_.find(e); it != neighbour_at_.end()) cuts.insert(cuts.end(), it->second.begin(), it->second.end());
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<std::span<const NeighbourConnectorPath>> runs;
  const std::span<const NeighbourConnectorPath> all(neighbours_);
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    if (cut > from) runs.push_back(all.subspan(from, cut - from));
    from = cut + 1;
  }
  if (from < all.size()) runs.push_back(all.subspan(from));
  return runs;
}

void RoutingIndex::refresh(const core::World& world, ecs::Entity e) {
  if (const auto it = obstacle_at_.find(e); it != obstacle_at_.end()) {
    const auto* box = world.get<core::BoundingBox>(e);
    const auto r = box ? obstacle_world_rect(world, e, *box, preview_) : std::nullopt;
    if (r && obstacle_kind(world, e) == obstacle_entries_[it->second].kind) {
      obstacles_[it->second].rect = *r;
      rects_[it->second] = *r;
    } else {
      *this = RoutingIndex(world, preview_);
      return;
    }
  } else if (obstacle_kind(world, e) != ObstacleKind::none && world.has<core::BoundingBox>(e)) {
    *this = RoutingIndex(world, preview_);
    return;
  }
  // An entity with both geometries has the line's entry first, as the walks list them.
  std::vector<std::optional<NeighbourConnectorPath>> fresh;
  if (const auto* g = world.get<LineGeometry>(e)) fresh.push_back(neighbour_line_path(world, e, *g, preview_));
  if (const auto* p = world.get<PolylineGeometry>(e)) fresh.push_back(neighbour_polyline_path(world, e, *p, preview_));
  const auto it = neighbour_at_.find(e);
  if (it == neighbour_at_.end()) {
    // Not listed (no transform, say) and still not a neighbour: nothing moves.
    if (std::any_of(fresh.begin(), fresh.end(), [](const auto& f) { return f.has_value(); })) *this = RoutingIndex(world, preview_);
    return;
  }
  if (fresh.size() != it->second.size() || std::any_of(fresh.begin(), fresh.end(), [](const auto& f) { return !f; })) {
    *this = RoutingIndex(world, preview_);
    return;
  }
  for (std::size_t k = 0; k < fresh.size(); ++k) neighbours_[it->second[k]] = std::move(*fresh[k]);
}

}  // namespace tarvel::plugin_line
