/*
 * Gives an elbow connector its new points, in the connector's own frame, after an end has moved.
 * write_elbow_refit takes the first case that applies: a route from the search, a hand-routed
 * path, a drag in progress, a stored path of three points or fewer, and last a longer automatic
 * path. That last case re-anchors the stored bends, squares them, restores the end stubs and folds
 * a long middle into one corner. Both a route and a drag can turn an automatic end to another
 * side, but just the route puts that side into ctx.binding.
 */
#include <cmath>

#include "connector_refit.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/bound_ends.hpp"
#include "tarvel/plugins/line-element/contour.hpp"
#include "tarvel/plugins/line-element/point_math.hpp"
#include "tarvel/plugins/line/binding_geometry.hpp"
#include "tarvel/plugins/line/elbow_fallback.hpp"
#include "tarvel/plugins/line/local_point.hpp"

namespace tarvel::plugin_line {

using plugin_line_element::operator+;
using plugin_line_element::operator-;
using plugin_line_element::operator*;

namespace {

using plugin_line_element::BindingAnchorMode;
using plugin_line_element::kNoSide;
using plugin_shape_element::Geometry;

// An empty frame means the points already serve as world points, so they pass through unchanged.
LinePoint to_connector_frame(const TargetTransform& frame, LinePoint p) {
  return frame ? world_to_local_point(p, *frame) : p;
}

struct ReselectedSide {
  BindingSide side = kNoSide;
  LinePoint anchor{};  // world
};

// While dragging, an automatic end may turn to the side facing the other end.
std::optional<ReselectedSide> reselect_one_side(const core::World& world, const std::optional<BindingEnd>& end,
                                                const TargetTransform& target, BindingSide working,
                                                LinePoint other_end_world) {
  // Ends with another anchor mode keep their place, and without a target transform no world anchor
  // can be worked out.
  if (!end || end->anchor.mode != BindingAnchorMode::auto_center || !target) return std::nullopt;
  const auto* box = world.get<core::BoundingBox>(end->target);
  if (!box) return std::nullopt;
  const Geometry* geometry = world.get<Geometry>(end->target);
  const BindingSide side = plugin_line_element::choose_auto_side(*box, *target, other_end_world, working, geometry);
  // An unchanged side gives an empty result, so the caller keeps the anchor it already has.
  if (side == working) return std::nullopt;
  const LinePoint local = side_anchor_local_point(*box, side, geometry);
  return ReselectedSide{side,
                        plugin_line_element::transform_point_local_to_world(local.first, local.second, *target)};
}

// The middle of a long tidied path folded into one corner between its stubs.
Path collapse_middle(const Path& p, BindingSide ss, BindingSide es, const ReanchoredEnds& ends,
                     const TargetTransform& frame) {
  // Four points with a stub at both ends leave nothing between the stubs, so folding starts at
  // five.
  const std::size_t n = p.size();
  if (n < 5) return p;
  // k and m are the points on either side of the fold. With six points and a side at both ends k
  // is 1 and m is 4, so points 2 and 3 give way to one corner. An end without a side has no stub,
  // and the path's end point itself is used.
  const std::size_t k = ss != kNoSide ? 1 : 0;
  const std::size_t m = es != kNoSide ? n - 2 : n - 1;
  const LinePoint a = p[k], b = p[m];
  enum class Stub { vertical, horizontal, unknown };
  Stub start_stub = Stub::unknown, end_stub = Stub::unknown;
  if (ss != kNoSide) {
    // A stub counts as vertical when it travels less in x than in y; (0,0) to (0,20) is vertical,
    // and a tie counts as horizontal.
    start_stub = std::fabs(a.first - p[0].first) < std::fabs(a.second - p[0].second) ? Stub::vertical : Stub::horizontal;
  }
  if (es != kNoSide && m + 1 < n) {
    end_stub = std::fabs(p[m + 1].first - b.first) < std::fabs(p[m + 1].second - b.second) ? Stub::vertical
                                                                                          : Stub::horizontal;
  }
  // The two stubs vote on which leg comes first, so that the path runs straight on out of a stub.
  // With a at (0,20), b at (100,80) and a vertical start stub, vertical wins unless the end stub
  // votes against it, and the corner is (0,80).
  int vertical_first = 0, horizontal_first = 0;
  if (start_stub == Stub::vertical) ++vertical_first;
  if (end_stub == Stub::horizontal) ++vertical_first;
  if (start_stub == Stub::horizontal) ++horizontal_first;
  if (end_stub == Stub::vertical) ++horizontal_first;
  LinePoint corner;
  if (vertical_first > horizontal_first) {
    corner = {a.first, b.second};
  } else if (horizontal_first > vertical_first) {
    corner = {b.first, a.second};
  } else {
    // On a tied vote the shorter leg comes first: from (0,0) to (30,100) the corner is (30,0).
    corner = std::fabs(b.first - a.first) <= std::fabs(b.second - a.second) ? LinePoint{b.first, a.second}
                                                                            : LinePoint{a.first, b.second};
  }
  Path out(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(k) + 1);
  // A corner within 0.01 of the start stub's end is dropped, as it would add a segment of no
  // length.
  if (plugin_line_element::length_sq(corner - p[k]) > 1e-4f) out.push_back(corner);
  out.insert(out.end(), p.begin() + static_cast<std::ptrdiff_t>(m), p.end());
  // A fold that shortens the path but crosses either target's rectangle is given up, and the
  // unfolded path stays.
  if (out.size() == p.size() ||
      (!path_crosses_target(ends.start_rect, out, frame) && !path_crosses_target(ends.end_rect, out, frame))) {
    return out;
  }
  return p;
}

}  // namespace

// ctx.polyline must be set and hold points, because its first and last are read without a check;
// follow_bound_connectors passes over polylines with fewer than two.
void write_elbow_refit(core::World& world, const core::ToolState* tools, RefitContext& ctx,
                       const ReanchoredEnds& ends, const std::optional<BoundElbowRoute>& route,
                       PolylineGeometry& path) {
  (void)tools;
  const TargetTransform frame = entity_own_transform(world, ctx.entity);
  const std::vector<LinePoint> stored = ctx.polyline->points;
  // An end that did not move keeps its stored point, so a change at one target does not shift the
  // other end.
  LinePoint start = ends.start_moved ? ends.new_start : stored.front();
  LinePoint end = ends.end_moved ? ends.new_end : stored.back();
  const BindingSide ss = ends.start_side, es = ends.end_side;

  if (route) {
    path.points.clear();
    for (const LinePoint& p : route->path) path.points.push_back(to_connector_frame(frame, p));
    // With the flag cleared, the follow pass sends this connector to choose_elbow_route next time
    // instead of check_user_route.
    path.user_routed = false;
    // A side the route leaves by is the side the end is stored with.
    const auto take = [&](std::optional<BindingEnd>& e, BindingSide side) {
      // binding_changed is raised here just for an automatic end whose side really differs, so an
      // equal side causes no binding write.
      if (!e || e->anchor.mode != BindingAnchorMode::auto_center || side == kNoSide || e->anchor.side == side) return;
      e->anchor.side = side;
      ctx.binding_changed = true;
    };
    take(ctx.binding.start, route->start_side);
    take(ctx.binding.end, route->end_side);
    path.handles.reset();
    return;
  }
  if (path.user_routed) {
    // Mid-drag the hand-made bends are re-anchored and nothing more; simplifying waits for a pass
    // outside the drag.
    if (ctx.dragging) {
      path.points = reanchor_user_route(stored, start, end);
    } else {
      path.points = simplify_elbow_path(reanchor_user_route(stored, start, end), true, true);
    }
    path.handles.reset();
    return;
  }
  if (ctx.dragging) {
    // Both world positions are taken before either end turns, so the end handled second still
    // faces the other's original point and not one just moved.
    const LinePoint start_world = map_point_if_transform(frame, start), end_world = map_point_if_transform(frame, end);
    BindingSide use_ss = ss, use_es = es;
    if (path.orthogonal && !stored.empty()) {
      if (auto r = reselect_one_side(world, ctx.binding.start, ends.start_target, ss, end_world)) {
        // The turned side shapes this drag path alone; ctx.binding is left as it was.
        use_ss = r->side;
        start = to_connector_frame(frame, r->anchor);
      }
      if (auto r = reselect_one_side(world, ctx.binding.end, ends.end_target, es, start_world)) {
        use_es = r->side;
        end = to_connector_frame(frame, r->anchor);
      }
    }
    // When no fallback is found, path.points stays as it came in.
    if (auto fallback = fallback_elbow_path(start, use_ss, ends.start_target, end, use_es, ends.end_target)) {
      path.points = std::move(*fallback);
    }
    path.handles.reset();
    return;
  }
  // Three points hold at most one bend, so there is little to preserve and the path is built
  // afresh from its ends.
  if (stored.size() <= 3) {
    if (auto fallback = fallback_elbow_path(start, ss, ends.start_target, end, es, ends.end_target)) {
      path.points = std::move(*fallback);
    }
    path.handles.reset();
    return;
  }
  Path points = reanchor_user_route(stored, start, end);
  // Squaring and simplifying run on both sides of the stub step, because enforce_elbow_end_stubs
  // edits the points in between. The second round sets simplify_elbow_path's flags for the ends
  // that have a side.
  points = simplify_elbow_path(orthogonalize_path(points, ss, es), false, false);
  enforce_elbow_end_stubs(points, ss, ends.start_target, es, ends.end_target);
  points = simplify_elbow_path(orthogonalize_path(points, ss, es), ss != kNoSide, es != kNoSide);
  points = collapse_middle(points, ss, es, ends, frame);
  tidy_elbow_path(points, ss, ends.start_target, es, ends.end_target, {});
  path.points = std::move(points);
}

}  // namespace tarvel::plugin_line
