#include "tarvel/plugins/line/bound_elbow_route.hpp"

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/path_operations.hpp"
#include "tarvel/plugins/line-element/router.hpp"
#include "tarvel/plugins/line/routing_measures.hpp"
#include "tarvel/plugins/line/routing_obstacles.hpp"

namespace tarvel::plugin_line {

using namespace plugin_line_element;

namespace {

struct Score {
  std::size_t hits = 0;
  std::size_t crossings = 0;
  std::size_t bends = 0;
  float length = 0.0f;
};

struct Scene {
  std::vector<core::Rect> rects;
  std::vector<RouteObstacle> obstacles;
  std::vector<NeighbourConnectorPath> neighbours;
  Score score(const Path& p) const {
    return {count_route_obstacle_hits(p, obstacles), count_connector_crossings(p, neighbours), count_bends(p),
            path_length(p)};
  }
};

// The router's path replaces the candidate when it hits fewer obstacles, then
// by fewer bends, fewer crossings, a strictly shorter length.
bool router_wins(const Score& alt, const Score& c) {
  if (alt.hits != c.hits) return alt.hits < c.hits;
  if (alt.bends != c.bends) return alt.bends < c.bends;
  if (alt.crossings != c.crossings) return alt.crossings < c.crossings;
  return alt.length < c.length;
}

struct Ranked {
  Path path;
  Score score;
  int side_changes = 0;
  BindingSide s = kNoSide;
  BindingSide e = kNoSide;
};

// Fewer bends, then fewer side changes, fewer crossings, a strictly shorter length.
bool ranks_before(const Ranked& a, const Ranked& b) {
  if (a.score.bends != b.score.bends) return a.score.bends < b.score.bends;
  if (a.side_changes != b.side_changes) return a.side_changes < b.side_changes;
  if (a.score.crossings != b.score.crossings) return a.score.crossings < b.score.crossings;
  return a.score.length < b.score.length;
}

}  // namespace

std::optional<BoundElbowRoute> find_bound_elbow_route(ecs::Entity entity, const std::optional<BindingEnd>& start,
                                                      const std::optional<BindingEnd>& end, const core::World& world,
                                                      std::span<const LinePoint> points, bool plain,
                                                      const TargetTransform& ts, const TargetTransform& te,
                                                      const core::ToolState* preview) {
  if (!start || !end) return std::nullopt;
  const std::vector<ecs::Entity> excluded{entity};
  const std::vector<ecs::Entity> targets{start->target, end->target};
  Scene scene;
  scene.rects = collect_obstacle_rects(world, excluded, targets, preview);
  scene.obstacles = collect_routing_obstacles(world, excluded, targets, preview);
  const std::vector<ecs::Entity> not_neighbours{entity, start->target, end->target};
  scene.neighbours = collect_neighbour_connector_paths(world, not_neighbours, preview);

  std::optional<Ranked> best;
  for (const BindingSide s : side_try_order(start->anchor.side)) {
    const auto sp = bound_end_box_point_for_side(*start, world, s, preview);
    if (!sp) continue;
    for (const BindingSide e : side_try_order(end->anchor.side)) {
      const auto ep = bound_end_box_point_for_side(*end, world, e, preview);
      if (!ep || points.size() < 2) continue;
      Path copy(points.begin(), points.end());
      copy.front() = *sp;
      copy.back() = *ep;
      Path candidate = simplify_elbow_path(orthogonalize_path(copy, s, e), false, false);
      if (!plain) tidy_elbow_path(candidate, s, ts, e, te, scene.rects);
      Score score = scene.score(candidate);
      if (!plain) {
        if (auto alt = route_orthogonal(sp->first, sp->second, ep->first, ep->second, s, e, scene.obstacles)) {
          Path altc = std::move(*alt);
          insert_elbow_corners(altc);
          Path t = altc;
          tidy_elbow_path(t, s, ts, e, te, scene.rects);
          const bool altc_outward = ends_leave_sides_outward(altc, s, ts, e, te);
          const bool use_tidied = !altc_outward || (ends_leave_sides_outward(t, s, ts, e, te) &&
                                                    count_route_obstacle_hits(t, scene.obstacles) <
                                                        count_route_obstacle_hits(altc, scene.obstacles));
          Path router_path = use_tidied ? std::move(t) : std::move(altc);
          const Score alt_score = scene.score(router_path);
          if (router_wins(alt_score, score)) {
            candidate = std::move(router_path);
            score = alt_score;
          }
        }
      }
      if (score.hits > 0) continue;
      Ranked ranked{std::move(candidate), score, (s != start->anchor.side) + (e != end->anchor.side), s, e};
      if (!best || ranks_before(ranked, *best)) best = std::move(ranked);
    }
  }
  if (!best) return std::nullopt;

  const BindingSide s = best->s;
  const BindingSide e = best->e;
  const auto start_point = bound_end_outline_point_for_side(*start, world, s, preview);
  const auto end_point = bound_end_outline_point_for_side(*end, world, e, preview);
  const std::vector<ecs::Entity> fit_excluded{entity, start->target, end->target};
  const auto fit_obstacles = collect_routing_obstacles(world, fit_excluded, targets, preview);
  if (auto r = fit_route_to_end_points(best->path, start_point, end_point, s, ts, e, te, fit_obstacles))
    return BoundElbowRoute{std::move(*r), s, e};
  if (start_point && end_point) {
    if (auto alt = route_orthogonal(start_point->first, start_point->second, end_point->first, end_point->second, s,
                                    e, scene.obstacles)) {
      if (auto r = fit_route_to_end_points(*alt, start_point, end_point, s, ts, e, te, fit_obstacles))
        return BoundElbowRoute{std::move(*r), s, e};
    }
  }
  return std::nullopt;
}

}  // namespace tarvel::plugin_line
