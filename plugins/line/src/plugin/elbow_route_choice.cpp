/*
 * Decides which route an elbow connector takes after its bound ends have been re-anchored.
 * choose_elbow_route weighs a fresh search against a route held in the per-entity drag memory, and
 * during a drag writes the winner back, so the next call starts from what was chosen last.
 * check_user_route instead defends a hand-shaped route and gives a replacement only when that
 * route fails or a search clearly beats it. Both work in world units, need ctx.polyline to be set,
 * and measure obstacles through the frame's index when one is passed.
 */
#include <cmath>

#include "connector_refit.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/point_math.hpp"
#include "tarvel/plugins/line-element/path_operations.hpp"
#include "tarvel/plugins/line/binding_geometry.hpp"
#include "tarvel/plugins/line/elbow_fallback.hpp"
#include "tarvel/plugins/line/routing_measures.hpp"
#include "tarvel/plugins/line/routing_index.hpp"
#include "tarvel/plugins/line/routing_obstacles.hpp"

namespace tarvel::plugin_line {

using plugin_line_element::operator+;
using plugin_line_element::operator-;
using plugin_line_element::operator*;

namespace {

using plugin_line_element::kNoSide;

// An edge fails only when it runs more than 0.001 on both axes, so tiny rounding skew passes, as
// does a path with fewer than two points.
bool path_is_axis_parallel(std::span<const LinePoint> path) {
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const float dx = std::fabs(path[i + 1].first - path[i].first), dy = std::fabs(path[i + 1].second - path[i].second);
    if (dx > 0.001f && dy > 0.001f) return false;
  }
  return true;
}

// Corners go in first so that points they leave in a straight line are removed by the second call.
void tidy_corners(Path& path) {
  plugin_line_element::insert_elbow_corners(path);
  drop_collinear_points(path);
}

std::vector<ecs::Entity> with_targets(std::vector<ecs::Entity> list, const LineBinding& binding) {
  for (const ecs::Entity t : binding_target_entities(binding)) list.push_back(t);
  return list;
}

// collect_routing_obstacles, from the frame's index when there is one.
std::vector<plugin_line_element::RouteObstacle> route_obstacles_of(const core::World& world,
                                                                   const std::vector<ecs::Entity>& excluded,
                                                                   const LineBinding& binding,
                                                                   const core::ToolState* tools,
                                                                   FrameRoutingIndex* index) {
  const std::vector<ecs::Entity> targets = binding_target_entities(binding);
  // The index is asked without tools, so a caller must pass one whose preview state matches the
  // tools it would otherwise give.
  if (index) return index->get().routing_obstacles(world, excluded, targets);
  return collect_routing_obstacles(world, excluded, targets, tools);
}

// The remembered route moved onto the anchors of its own sides; none when it no longer fits.
std::optional<BoundElbowRoute> memory_candidate(const core::World& world, const core::ToolState* tools,
                                                const ElbowDragRecord& record, const RefitContext& ctx,
                                                const ReanchoredEnds& ends, FrameRoutingIndex* index) {
  // A start side of kNoSide marks a record without a usable route; choose_elbow_route sets it
  // whenever either side is unknown, so the end side needs no test of its own.
  if (!record.route || record.route_start_side == kNoSide || !ctx.binding.start || !ctx.binding.end) return std::nullopt;
  const BindingSide rs = record.route_start_side, re = record.route_end_side;
  // The anchors are resolved for the remembered sides, not those in ends, because the route's
  // first and last runs were shaped to leave by them.
  const auto sp = bound_end_outline_point_for_side(*ctx.binding.start, world, rs, tools);
  const auto ep = bound_end_outline_point_for_side(*ctx.binding.end, world, re, tools);
  if (!sp || !ep) return std::nullopt;
  Path m = reanchor_user_route(*record.route, *sp, *ep);
  // Each reshaping step is followed by a tidy, so the next one starts from right-angled runs
  // without leftover points; the stub length is judged only after the last.
  tidy_corners(m);
  enforce_elbow_end_stubs(m, rs, ends.start_target, re, ends.end_target);
  tidy_corners(m);
  extend_end_stubs(m, rs, ends.start_target, re, ends.end_target);
  tidy_corners(m);
  if (!ends_have_stub_length(m, rs, ends.start_target, re, ends.end_target)) {
    if (m.empty()) return std::nullopt;
    // Stubs that are still too short discard the remembered shape, but its sides and end points
    // carry over into the fallback path.
    auto fallback = fallback_elbow_path(m.front(), rs, ends.start_target, m.back(), re, ends.end_target);
    if (!fallback) return std::nullopt;
    m = std::move(*fallback);
    tidy_corners(m);
  }
  // Obstacles are gathered here without the tool preview, so an index that carries one is set
  // aside and the world is walked instead.
  FrameRoutingIndex* plain = index && !index->get().preview() ? index : nullptr;
  const auto obstacles =
      route_obstacles_of(world, with_targets(elbow_route_exclusions(world, ctx.entity), ctx.binding), ctx.binding,
                         nullptr, plain);
  // The fallback path passes through this gate too: one obstacle hit, a slanted edge or an end
  // heading into its target rejects the candidate.
  if (!path_is_axis_parallel(m) || count_route_obstacle_hits(m, obstacles) != 0 ||
      !ends_leave_sides_outward(m, rs, ends.start_target, re, ends.end_target)) {
    return std::nullopt;
  }
  return BoundElbowRoute{std::move(m), rs, re};
}

}  // namespace

std::optional<BoundElbowRoute> choose_elbow_route(const core::World& world, const core::ToolState* tools,
                                                  std::unordered_map<ecs::Entity, ElbowDragRecord>& memory,
                                                  RefitContext& ctx, const ReanchoredEnds& ends,
                                                  FrameRoutingIndex* index) {
  const std::vector<LinePoint> w = connector_world_points(ctx.polyline->points, entity_own_transform(world, ctx.entity));
  std::vector<LinePoint> base = w;
  std::optional<BoundElbowRoute> last_shown;
  auto found = memory.find(ctx.entity);
  if (ctx.dragging) {
    // The first call of a drag records the points as they stand, before the drag reroutes them,
    // along with the sides the existing route leaves by.
    if (found == memory.end()) {
      ElbowDragRecord record;
      BindingSide ss = ends.start_side, es = ends.end_side;
      if (w.size() >= 2) {
        const std::size_t n = w.size();
        // Both differences point away from their target, from the end point to its neighbour, as
        // segment_leave_side expects an outgoing direction. If no side results, the re-anchored
        // one is used.
        ss = segment_leave_side(w[1] - w[0], ends.start_target, ends.start_side);
        if (ss == kNoSide) ss = ends.start_side;
        es = segment_leave_side(w[n - 2] - w[n - 1], ends.end_target, ends.end_side);
        if (es == kNoSide) es = ends.end_side;
      }
      record.route_end_side = es;
      // An unknown end side also clears the start side, so checking the start side alone tells
      // whether the record holds a route.
      record.route_start_side = es == kNoSide ? kNoSide : ss;
      if (record.route_start_side != kNoSide) record.route = w;
      record.start_points = w;
      found = memory.emplace(ctx.entity, std::move(record)).first;
    }
    // Later calls of the drag search from the same starting points rather than from the previous
    // result, so detours don't build up from call to call.
    base = found->second.start_points;
  } else if (found != memory.end() && found->second.route && found->second.route_start_side != kNoSide) {
    // Outside a drag, the route stored by the last drag call is taken exactly as chosen, ahead of
    // the re-anchored candidate, so that releasing needn't change the picture.
    last_shown = BoundElbowRoute{*found->second.route, found->second.route_start_side, found->second.route_end_side};
  }
  std::optional<BoundElbowRoute> remembered;
  if (found != memory.end()) remembered = memory_candidate(world, tools, found->second, ctx, ends, index);

  auto searched = find_bound_elbow_route(ctx.entity, ctx.binding.start, ctx.binding.end, world, base, false,
                                         ends.start_target, ends.end_target, tools, index ? &index->get() : nullptr);
  std::optional<BoundElbowRoute> kept = last_shown ? last_shown : remembered;
  std::optional<BoundElbowRoute> result;
  if (!kept) {
    result = std::move(searched);
  } else if (!searched) {
    result = std::move(kept);
  } else {
    // Only a kept route weighed against a found one needs the obstacle list.
    const auto obstacles = route_obstacles_of(
        world, with_targets(elbow_route_exclusions(world, ctx.entity), ctx.binding), ctx.binding, tools, index);
    const std::size_t s_hits = count_route_obstacle_hits(searched->path, obstacles);
    const std::size_t k_hits = count_route_obstacle_hits(kept->path, obstacles);
    // Hits come first, then bends, and a tie keeps the held route to avoid needless jumps. With no
    // hits on either, 2 bends beat 3; a search with 1 hit loses to a clear held route however many
    // bends that has.
    const bool search_wins =
        s_hits < k_hits || (s_hits == k_hits && count_bends(searched->path) < count_bends(kept->path));
    result = search_wins ? std::move(searched) : std::move(kept);
  }
  // Only a drag updates the memory. The path is copied, since result is still returned afterwards.
  if (ctx.dragging && result && found != memory.end()) {
    found->second.route_start_side = result->start_side;
    found->second.route_end_side = result->end_side;
    found->second.route = result->path;
  }
  return result;
}

// An empty result means the user's route stays, either because it holds up or because the search
// found nothing to replace it. The stored points must not be empty, since front() and back() are
// read.
std::optional<BoundElbowRoute> check_user_route(const core::World& world, const core::ToolState* tools,
                                                RefitContext& ctx, const ReanchoredEnds& ends, FrameRoutingIndex* index) {
  const std::vector<LinePoint>& pts = ctx.polyline->points;
  const LinePoint start = ends.start_moved ? ends.new_start : pts.front();
  const LinePoint end = ends.end_moved ? ends.new_end : pts.back();
  // Re-anchoring happens in the connector's own frame, where both pts and the new ends live; only
  // then is the path carried into world units for the obstacle and side checks.
  const Path user = connector_world_points(reanchor_user_route(pts, start, end), entity_own_transform(world, ctx.entity));
  // Only the connector and its label are excluded here; the bound targets are not added to that
  // list as they are in choose_elbow_route.
  const auto obstacles = route_obstacles_of(world, elbow_route_exclusions(world, ctx.entity), ctx.binding, tools, index);
  bool valid = path_is_axis_parallel(user) && count_route_obstacle_hits(user, obstacles) == 0 &&
               ends_leave_sides_outward(user, ends.start_side, ends.start_target, ends.end_side, ends.end_target);
  auto searched = find_bound_elbow_route(ctx.entity, ctx.binding.start, ctx.binding.end, world, user, false,
                                         ends.start_target, ends.end_target, tools, index ? &index->get() : nullptr);
  if (!searched) return std::nullopt;
  if (count_bends(searched->path) < count_bends(user)) {
    // Against a search with fewer bends, the user's route survives only by being clearly shorter:
    // at length 100 it stays against 120, since 115 < 120, but yields to 110. With equal or more
    // bends in the search, length plays no part.
    valid = valid && 1.15f * path_length(user) < path_length(searched->path);
  }
  if (valid) return std::nullopt;
  return searched;
}

}  // namespace tarvel::plugin_line
