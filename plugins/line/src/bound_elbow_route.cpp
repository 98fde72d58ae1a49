#include "tarvel/plugins/line/bound_elbow_route.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/path_operations.hpp"
#include "tarvel/plugins/line-element/point_math.hpp"
#include "tarvel/plugins/line-element/router.hpp"
#include "tarvel/plugins/line/routing_measures.hpp"
#include "tarvel/plugins/line/label.hpp"
#include "tarvel/plugins/line/routing_index.hpp"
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

// The lists of one search: the index's own lists when the search filters
// nothing out of them, else filtered copies; neighbours as runs around the excluded.
struct Scene {
  std::vector<core::Rect> rect_copy;
  std::vector<RouteObstacle> obstacle_copy;
  std::span<const core::Rect> rects;
  std::span<const RouteObstacle> obstacles;
  std::vector<std::span<const NeighbourConnectorPath>> neighbours;
  // The obstacles touching `area` and their rectangles, in order: they are
  // all that a path inside the area can hit.
  std::optional<core::Rect> area;
  std::vector<RouteObstacle> near;
  std::vector<core::Rect> near_rects;
  // The neighbours meeting `area` grown by 8: all that a path inside the area can cross.
  std::vector<const NeighbourConnectorPath*> near_neighbours;
  bool inside(const Path& p, float margin) const {
    const auto b = path_bounds(p);
    return area && b && b->min_x - margin >= area->min_x && b->max_x + margin <= area->max_x &&
           b->min_y - margin >= area->min_y && b->max_y + margin <= area->max_y;
  }
  std::size_t hits(const Path& p) const {
    return count_route_obstacle_hits(p, inside(p, 0.0f) ? std::span<const RouteObstacle>(near) : obstacles);
  }
  // For tidying: every path it weighs lies within its input's box grown by the
  // longest stub it adds (60), so farther rectangles count for none of them.
  std::span<const core::Rect> tidy_rects(const Path& p) const {
    return inside(p, 61.0f) ? std::span<const core::Rect>(near_rects) : rects;
  }
  std::size_t crossings(const Path& p) const {
    if (inside(p, 0.0f)) return count_connector_crossings(p, near_neighbours);
    std::size_t n = 0;
    for (const auto& run : neighbours) n += count_connector_crossings(p, run);
    return n;
  }
  Score score(const Path& p) const {
    return {hits(p), crossings(p), count_bends(p), path_length(p)};
  }
};

bool touches(const core::Rect& r, const core::Rect& area) {
  return r.max_x >= area.min_x && area.max_x >= r.min_x && r.max_y >= area.min_y && area.max_y >= r.min_y;
}

// Sides whose world directions are the router's outward ones.
bool axis_aligned(const TargetTransform& t) { return t && t->rotation == 0.0f && t->scale_x > 0.0f && t->scale_y > 0.0f; }

// The fewest bends of an axis-parallel path that leaves `sp` along side `s`,
// enters `ep` along side `e` and never turns back on itself, as the router's
// paths are: none straight across, one round a corner ahead, two for a Z or a
// U, three or four when the far end lies behind. The limits are loosened by a
// unit, so nearly aligned ends get the smaller count.
std::size_t fewest_route_bends(LinePoint sp, BindingSide s, LinePoint ep, BindingSide e) {
  const LinePoint leave = side_outward(s);
  const LinePoint arrive = LinePoint{0.0f, 0.0f} - side_outward(e);
  const LinePoint d = ep - sp;
  const float ahead = dot(d, leave);
  if (leave == arrive) {
    const float across = std::fabs(d.first * leave.second - d.second * leave.first);
    if (ahead > -1.0f) return across < 2.0f ? 0 : 2;
    return 4;
  }
  if (leave.first == -arrive.first && leave.second == -arrive.second) return 2;
  return ahead > -1.0f && dot(d, arrive) > -1.0f ? 1 : 3;
}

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
  std::size_t order = 0;  // the pair's place in side order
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
                                                      const core::ToolState* preview, const RoutingIndex* index,
                                                      SidePairSearch pairs) {
  if (!start || !end) return std::nullopt;
  std::optional<RoutingIndex> own;
  if (!index) index = &own.emplace(world, preview);
  // The label's text lies on the path by design: it is never an obstacle.
  std::vector<ecs::Entity> excluded{entity};
  if (const auto* label = world.get<LineLabel>(entity)) excluded.push_back(label->text_entity);
  const std::vector<ecs::Entity> targets{start->target, end->target};
  Scene scene;
  if (index->filters_nothing(world, excluded, targets)) {
    scene.rects = index->all_rects();
    scene.obstacles = index->all_obstacles();
  } else {
    scene.rect_copy = index->obstacle_rects(world, excluded, targets);
    scene.obstacle_copy = index->routing_obstacles(world, excluded, targets);
    scene.rects = scene.rect_copy;
    scene.obstacles = scene.obstacle_copy;
  }
  const std::vector<ecs::Entity> not_neighbours{entity, start->target, end->target};
  scene.neighbours = index->neighbour_runs(not_neighbours);

  // The end points of every side, and the obstacles any router call of the
  // search can keep: those touching the union of the areas it routes in (the
  // router keeps only those touching its own area), in their order.
  std::vector<std::pair<BindingSide, LinePoint>> starts, ends;
  for (const BindingSide s : side_try_order(start->anchor.side)) {
    if (const auto sp = bound_end_box_point_for_side(*start, world, s, preview)) starts.push_back({s, *sp});
  }
  for (const BindingSide e : side_try_order(end->anchor.side)) {
    if (const auto ep = bound_end_box_point_for_side(*end, world, e, preview)) ends.push_back({e, *ep});
  }
  if (!plain && !starts.empty() && !ends.empty()) {
    core::Rect area{starts[0].second.first, starts[0].second.second, starts[0].second.first, starts[0].second.second};
    for (const auto* list : {&starts, &ends}) {
      for (const auto& [side, p] : *list) {
        area = {std::min(area.min_x, p.first), std::min(area.min_y, p.second), std::max(area.max_x, p.first),
                std::max(area.max_y, p.second)};
      }
    }
    area = {area.min_x - 200.0f, area.min_y - 200.0f, area.max_x + 200.0f, area.max_y + 200.0f};
    for (const RouteObstacle& o : scene.obstacles) {
      if (!touches(o.rect, area)) continue;
      scene.near.push_back(o);
      scene.near_rects.push_back(o.rect);
    }
    const core::Rect crossing_area{area.min_x - 8.0f, area.min_y - 8.0f, area.max_x + 8.0f, area.max_y + 8.0f};
    for (const auto& run : scene.neighbours) {
      for (const NeighbourConnectorPath& n : run) {
        if (rect_intersects(n.bounds, crossing_area)) scene.near_neighbours.push_back(&n);
      }
    }
    scene.area = area;
  }

  // Pairs that cannot rank first are not routed: see fewest_route_bends. The
  // bound needs the router's axis-aligned sides, so rotated or mirrored
  // targets try every pair. Pairs with the fewest possible bends go first so a
  // good route is known early; ties still go to the pair tried first in side
  // order, so the result is the one trying every pair in that order gives.
  const bool skip_unwinnable = !plain && pairs == SidePairSearch::skip_unwinnable && axis_aligned(ts) &&
                               axis_aligned(te);
  struct Pair {
    BindingSide s, e;
    LinePoint sp, ep;
    int side_changes;
    std::size_t fewest_bends;
    std::size_t order;
  };
  std::vector<Pair> tries;
  if (points.size() >= 2) {
    for (const auto& [s, sp] : starts) {
      for (const auto& [e, ep] : ends) {
        tries.push_back({s, e, sp, ep, (s != start->anchor.side) + (e != end->anchor.side),
                         fewest_route_bends(sp, s, ep, e), tries.size()});
      }
    }
  }
  if (skip_unwinnable) {
    std::stable_sort(tries.begin(), tries.end(), [](const Pair& a, const Pair& b) {
      return a.fewest_bends != b.fewest_bends ? a.fewest_bends < b.fewest_bends : a.side_changes < b.side_changes;
    });
  }
  const auto comes_first = [](const Ranked& a, const Ranked& b) {
    return ranks_before(a, b) || (!ranks_before(b, a) && a.order < b.order);
  };
  std::optional<Ranked> best;
  for (const Pair& pair : tries) {
    const auto [s, e, sp, ep, side_changes, fewest_bends, order] = pair;
    Path copy(points.begin(), points.end());
    copy.front() = sp;
    copy.back() = ep;
    Path candidate = simplify_elbow_path(orthogonalize_path(copy, s, e), false, false);
    if (!plain) tidy_elbow_path(candidate, s, ts, e, te, scene.tidy_rects(candidate));
    // Whether a path with at least this many bends could still rank first.
    const auto may_rank_first = [&](std::size_t bends) {
      return !best || bends < best->score.bends || (bends == best->score.bends && side_changes <= best->side_changes);
    };
    bool router_skipped = false;
    if (skip_unwinnable && !may_rank_first(fewest_bends)) {
      // The router's path cannot win, so the pair counts only when the
      // candidate itself ranks first.
      if (!may_rank_first(count_bends(candidate))) continue;
      router_skipped = true;
    }
    Score score = scene.score(candidate);
    if (router_skipped && (score.hits > 0 || !comes_first({{}, score, side_changes, s, e, order}, *best))) continue;
    if (!plain && !router_skipped) {
      if (auto alt = index->route_orthogonal_once(sp, ep, s, e, scene.near)) {
        Path altc = std::move(*alt);
        insert_elbow_corners(altc);
        Path t = altc;
        tidy_elbow_path(t, s, ts, e, te, scene.tidy_rects(t));
        const bool altc_outward = ends_leave_sides_outward(altc, s, ts, e, te);
        const bool use_tidied = !altc_outward || (ends_leave_sides_outward(t, s, ts, e, te) &&
                                                  scene.hits(t) < scene.hits(altc));
        Path router_path = use_tidied ? std::move(t) : std::move(altc);
        const Score alt_score = scene.score(router_path);
        if (router_wins(alt_score, score)) {
          candidate = std::move(router_path);
          score = alt_score;
        }
      }
    }
    if (score.hits > 0) continue;
    Ranked ranked{std::move(candidate), score, side_changes, s, e, order};
    if (!best || comes_first(ranked, *best)) best = std::move(ranked);
  }
  if (!best) return std::nullopt;

  const BindingSide s = best->s;
  const BindingSide e = best->e;
  const auto start_point = bound_end_outline_point_for_side(*start, world, s, preview);
  const auto end_point = bound_end_outline_point_for_side(*end, world, e, preview);
  std::vector<ecs::Entity> fit_excluded{entity, start->target, end->target};
  if (excluded.size() > 1) fit_excluded.push_back(excluded[1]);
  // The fit first weighs only the fit obstacles touching the search's area:
  // a fitted path inside it can hit no other, and a path that hits one of
  // them hits the whole list too. Only a fit leaving the area needs the whole list.
  std::vector<RouteObstacle> fit_near;
  if (scene.area) {
    const auto all = index->all_obstacles();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (touches(all[i].rect, *scene.area) && index->keeps_obstacle(world, i, fit_excluded, targets))
        fit_near.push_back(all[i]);
    }
  }
  std::optional<std::vector<RouteObstacle>> fit_all;
  const auto fit = [&](std::span<const LinePoint> path) -> std::optional<Path> {
    if (scene.area) {
      auto r = fit_route_to_end_points(path, start_point, end_point, s, ts, e, te, fit_near);
      if (!r || scene.inside(*r, 0.0f)) return r;
    }
    if (!fit_all) fit_all = index->routing_obstacles(world, fit_excluded, targets);
    return fit_route_to_end_points(path, start_point, end_point, s, ts, e, te, *fit_all);
  };
  if (auto r = fit(best->path)) return BoundElbowRoute{std::move(*r), s, e};
  if (start_point && end_point) {
    if (auto alt = route_orthogonal(start_point->first, start_point->second, end_point->first, end_point->second, s,
                                    e, scene.obstacles)) {
      if (auto r = fit(*alt)) return BoundElbowRoute{std::move(*r), s, e};
    }
  }
  return std::nullopt;
}

}  // namespace tarvel::plugin_line
