#pragma once
// The obstacles and neighbour connectors of a board, walked once and shared by
// every bound route search of a frame. Its lists are what the world walks
// (collect_routing_obstacles, collect_obstacle_rects,
// collect_neighbour_connector_paths) answer, in the same order; a connector
// re-routed through it refreshes its own entry, so later searches see the
// world as it is.

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "tarvel/plugins/line/routing_obstacles.hpp"

namespace tarvel::plugin_line {

class RoutingIndex {
 public:
  // The preview, when given, must outlive the index and stay as it is while it is used.
  RoutingIndex(const core::World& world, const core::ToolState* preview);

  const core::ToolState* preview() const { return preview_; }
  // True when its lists are those of an index built without a preview: the
  // preview moved nothing and no obstacle hangs from a parent (whose missing
  // transform a preview reads as no place at all).
  bool lists_as_without_preview() const { return lists_as_without_preview_; }
  std::vector<RouteObstacle> routing_obstacles(const core::World& world, std::span<const ecs::Entity> excluded,
                                               std::span<const ecs::Entity> targets) const;
  std::vector<core::Rect> obstacle_rects(const core::World& world, std::span<const ecs::Entity> excluded,
                                         std::span<const ecs::Entity> targets) const;
  // True when the filtered lists would be the whole lists: then the spans below serve without a copy.
  bool filters_nothing(const core::World& world, std::span<const ecs::Entity> excluded,
                       std::span<const ecs::Entity> targets) const;
  std::span<const RouteObstacle> all_obstacles() const { return obstacles_; }
  // The entries of all_obstacles() whose rectangles may meet `r` (a superset), ascending.
  std::vector<std::size_t> obstacles_near(const core::Rect& r) const;
  // Whether the filtered lists hold entry i of all_obstacles().
  bool keeps_obstacle(const core::World& world, std::size_t i, std::span<const ecs::Entity> excluded,
                      std::span<const ecs::Entity> targets) const {
    return keeps(world, obstacle_entries_[i], excluded, targets);
  }
  std::span<const core::Rect> all_rects() const { return rects_; }
  // Whether the path hits any obstacle the filtered list would hold
  // (count_route_obstacle_hits of it not 0), without building the list.
  bool path_hits_obstacle(const core::World& world, std::span<const LinePoint> path,
                          std::span<const ecs::Entity> excluded, std::span<const ecs::Entity> targets) const;
  // The neighbour paths but the excluded ones, as the runs between them.
  std::vector<std::span<const NeighbourConnectorPath>> neighbour_runs(std::span<const ecs::Entity> excluded) const;

  // After the entity's geometry or box changed (its place in the lists does not).
  void refresh(const core::World& world, ecs::Entity e);

  // route_orthogonal's answer, kept while the index lives: a search repeated on the same ends,
  // sides and obstacles (one pass's failed search tried again by the next) reads it.
  std::optional<plugin_line_element::Route> route_orthogonal_once(LinePoint start, LinePoint end, BindingSide start_side,
                                             BindingSide end_side, std::span<const RouteObstacle> obstacles) const;

 private:
  struct Entry {
    ecs::Entity entity;
    ObstacleKind kind = ObstacleKind::none;
  };
  bool keeps(const core::World& world, const Entry& entry, std::span<const ecs::Entity> excluded,
             std::span<const ecs::Entity> targets) const;

  const core::ToolState* preview_ = nullptr;
  bool lists_as_without_preview_ = true;
  std::vector<Entry> obstacle_entries_;
  std::vector<RouteObstacle> obstacles_;
  std::vector<core::Rect> rects_;
  std::vector<ecs::Entity> neighbour_entities_;
  std::vector<NeighbourConnectorPath> neighbours_;
  // By entity index, the entity's obstacle entry and neighbour entries (one per geometry kind),
  // each stored plus one (0 for none); the entries' own entities tell a reused index apart.
  struct Place {
    std::uint32_t obstacle = 0;
    std::uint32_t neighbours[2] = {0, 0};
  };
  std::vector<Place> places_;
  Place& place_of(ecs::Entity e);
  std::optional<std::size_t> obstacle_at(ecs::Entity e) const;
  // The entity's neighbour entries, in the order listed; `count` of them.
  std::size_t neighbours_at(ecs::Entity e, std::size_t (&out)[2]) const;
  std::vector<std::size_t> groups_;
  // Obstacle entries by square cells of the plane, built at the first nearness query after a change.
  struct Cells {
    // Not `= default`: clang decides whether an optional of it can be emplaced while the index is
    // still incomplete, when the member initializers below are not usable yet.
    Cells() {}  // NOLINT(modernize-use-equals-default)
    // Cell (cx, cy) of the box x0, y0, nx by ny holds slots[offsets[k] .. offsets[k + 1]] with
    // k = (cy - y0) * nx + (cx - x0); a board too spread out for one box keeps a map instead.
    bool dense = false;
    std::int64_t x0 = 0, y0 = 0, nx = 0, ny = 0;
    std::vector<std::uint32_t> offsets, slots;
    std::unordered_map<std::int64_t, std::vector<std::uint32_t>> entries;
    std::vector<std::uint32_t> wide;  // too wide to list cell by cell
    std::vector<std::int64_t> first_x, first_y;  // per entry, its lowest cell
    std::span<const std::uint32_t> in(std::int64_t cx, std::int64_t cy) const;
  };
  mutable std::optional<Cells> cells_;
  struct KeptRoute {
    std::uint64_t hash = 0;
    LinePoint start, end;
    BindingSide start_side = 0, end_side = 0;
    std::vector<RouteObstacle> obstacles;
    std::optional<plugin_line_element::Route> route;
  };
  mutable std::vector<KeptRoute> kept_routes_;
  const Cells& cells() const;
  // Calls `visit` once with every entry whose cells meet `r` until it answers true; false when none did.
  template <class Visit>
  bool any_obstacle_near(const core::Rect& r, Visit visit) const;
};

// A frame's index, walked at its first use, so a frame that routes nothing walks nothing.
class FrameRoutingIndex {
 public:
  FrameRoutingIndex(const core::World& world, const core::ToolState* preview) : world_(world), preview_(preview) {}
  RoutingIndex& get() {
    if (!index_) index_.emplace(world_, preview_);
    return *index_;
  }
  // Built already, and listing what an index built without a preview would: it can serve such searches too.
  bool serves_without_preview() const { return index_ && index_->lists_as_without_preview(); }
  // After the entity changed; nothing to do before the first use.
  void refresh(ecs::Entity e) {
    if (index_) index_->refresh(world_, e);
  }

 private:
  const core::World& world_;
  const core::ToolState* preview_;
  std::optional<RoutingIndex> index_;
};

}  // namespace tarvel::plugin_line
