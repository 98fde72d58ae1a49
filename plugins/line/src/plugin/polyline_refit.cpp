/*
 * Refits a bound polyline to the elements its ends are attached to. The ends are re-anchored
 * first, which gives new end points in the polyline's own frame along with the targets' transforms
 * and rects. A free polyline may then get a whole new set of points and handles from a search, and
 * the last step writes path and bounds back. RefitContext carries the binding and the current path
 * through these steps, and ReanchoredEnds hands the results of the first step to the later ones.
 * The world is not written before that last step.
 */
#include "connector_refit.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/bounds.hpp"
#include "tarvel/plugins/line-element/contour.hpp"
#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line-element/point_math.hpp"
#include "tarvel/plugins/line/binding_geometry.hpp"
#include "tarvel/plugins/line/label.hpp"
#include "tarvel/plugins/line/local_point.hpp"
#include "tarvel/plugins/line/routing_measures.hpp"

namespace tarvel::plugin_line {

using plugin_line_element::operator+;
using plugin_line_element::operator-;
using plugin_line_element::operator*;

// Defined with the elbow write-back.
void write_elbow_refit(core::World& world, const core::ToolState* tools, RefitContext& ctx,
                       const ReanchoredEnds& ends, const std::optional<BoundElbowRoute>& route,
                       PolylineGeometry& path);

namespace {

// The rect follows the transform passed in, so a previewed transform gives a previewed rect. Empty
// when the end is unbound or the target has no transform or no box.
std::optional<core::Rect> target_rect(const core::World& world, const std::optional<BindingEnd>& end,
                                      const TargetTransform& t) {
  if (!end || !t) return std::nullopt;
  const auto* box = world.get<core::BoundingBox>(end->target);
  if (!box) return std::nullopt;
  return core::transformed_rect_bounds({box->min_x, box->min_y, box->max_x, box->max_y}, t->x, t->y, t->scale_x,
                                       t->scale_y, t->rotation);
}

// Without a transform the polyline's frame is the world itself, so the point passes through
// unchanged.
LinePoint into_frame(const TargetTransform& frame, LinePoint world_point) {
  return frame ? world_to_local_point(world_point, *frame) : world_point;
}

}  // namespace

std::vector<LinePoint> connector_world_points(const std::vector<LinePoint>& points, const TargetTransform& frame) {
  std::vector<LinePoint> out;
  out.reserve(points.size());
  for (const LinePoint& p : points) out.push_back(map_point_if_transform(frame, p));
  return out;
}

// The connector and its own label text lie on the route, so a search must not treat them as things
// to go around.
std::vector<ecs::Entity> elbow_route_exclusions(const core::World& world, ecs::Entity connector) {
  std::vector<ecs::Entity> out{connector};
  if (const auto* label = world.get<LineLabel>(connector)) out.push_back(label->text_entity);
  return out;
}

// Each end is aimed at a reference point in world space and re-anchored towards it. The path needs
// at least two points, because an orthogonal one is read at pts[1] and pts[n - 2].
ReanchoredEnds reanchor_polyline_ends(const core::World& world, const core::ToolState* tools, RefitContext& ctx) {
  ReanchoredEnds out;
  const PolylineGeometry& path = *ctx.polyline;
  const std::vector<LinePoint>& pts = path.points;
  const std::size_t n = pts.size();
  const TargetTransform frame = entity_own_transform(world, ctx.entity);
  const bool free = !path.orthogonal;
  // An end of a free polyline faces the far end of the path, an end of an elbow faces its
  // neighbouring point. With four points, an elbow's start looks at pts[1] and its end at pts[2].
  LinePoint start_reference = map_point_if_transform(frame, free ? pts.back() : pts[1]);
  LinePoint end_reference = map_point_if_transform(frame, free ? pts.front() : pts[n - 2]);
  // A bound opposite end replaces the stored reference, which can lag behind a target that moved.
  // Both references are settled before either end is re-anchored, so the first re-anchoring cannot
  // shift the aim of the second.
  if (ctx.binding.end) {
    if (auto p = bound_end_point(world, tools, *ctx.binding.end)) start_reference = *p;
  }
  if (ctx.binding.start) {
    if (auto p = bound_end_point(world, tools, *ctx.binding.start)) end_reference = *p;
  }
  const auto reanchor = [&](std::optional<BindingEnd>& end, LinePoint facing, LinePoint stored, LinePoint& at,
                            bool& moved) {
    if (!end) return;
    const auto r = refit_bound_end(world, tools, *end, facing);
    if (!r) return;
    at = into_frame(frame, r->point);
    // The length is squared, so an end counts as moved beyond one unit: a shift of (1, 0.5) gives
    // 1.25 and counts, (0.6, 0.6) gives 0.72 and does not. The new point is kept in either case.
    moved = plugin_line_element::length_sq(at - stored) > 1.0f;
    out.binding_changed = out.binding_changed || r->changed;
  };
  reanchor(ctx.binding.start, start_reference, pts.front(), out.new_start, out.start_moved);
  reanchor(ctx.binding.end, end_reference, pts.back(), out.new_end, out.end_moved);
  out.start_side = ctx.binding.start ? ctx.binding.start->anchor.side : plugin_line_element::kNoSide;
  out.end_side = ctx.binding.end ? ctx.binding.end->anchor.side : plugin_line_element::kNoSide;
  out.start_target = previewed_target_transform(world, tools, ctx.binding.start);
  out.end_target = previewed_target_transform(world, tools, ctx.binding.end);
  out.start_rect = target_rect(world, ctx.binding.start, out.start_target);
  out.end_rect = target_rect(world, ctx.binding.end, out.end_target);
  return out;
}

std::optional<plugin_line_element::PolylineRefit> refit_free_polyline(const core::World& world, RefitContext& ctx,
                                                                      const ReanchoredEnds& ends) {
  // The full search waits until the drag is over; until then only the end points follow.
  if (ctx.dragging) return std::nullopt;
  const PolylineGeometry& path = *ctx.polyline;
  const auto handles = plugin_line_element::polyline_handles(path);
  if (!handles || handles->empty()) return std::nullopt;
  // The search gets an empty tool state because any preview is already part of the target
  // transforms and rects in ends.
  const core::ToolState no_preview;
  const BindingEnd* start = ctx.binding.start ? &*ctx.binding.start : nullptr;
  const BindingEnd* end = ctx.binding.end ? &*ctx.binding.end : nullptr;
  auto candidate = plugin_line_element::refit_bound_polyline_ends(
      start, end, world, no_preview, path.points, handles, path.points.back(), path.points.front(), ends.start_target,
      ends.end_target, ends.start_rect, ends.end_rect);
  if (!candidate) return std::nullopt;
  // The search answers world points; the polyline keeps its own frame.
  const TargetTransform frame = entity_own_transform(world, ctx.entity);
  for (LinePoint& p : candidate->points) p = into_frame(frame, p);
  // Only an auto_center end takes over the side the search chose; in another mode the side belongs
  // to the anchor and stays. A result of kNoSide never erases a known side.
  const auto take_side = [&](std::optional<BindingEnd>& e, BindingSide side) {
    if (!e || e->anchor.mode != plugin_line_element::BindingAnchorMode::auto_center || side == e->anchor.side) return;
    if (side == plugin_line_element::kNoSide) return;
    e->anchor.side = side;
    ctx.binding_changed = true;
  };
  take_side(ctx.binding.start, candidate->start_side);
  take_side(ctx.binding.end, candidate->end_side);
  return candidate;
}

bool write_polyline_refit(core::World& world, const core::ToolState* tools, RefitContext& ctx,
                          const ReanchoredEnds& ends, const std::optional<plugin_line_element::PolylineRefit>& candidate,
                          const std::optional<BoundElbowRoute>& route) {
  // With no end moved and no candidate the path stays as stored, but the binding may still have
  // changed, and the caller has to learn that.
  if (!candidate && !ends.start_moved && !ends.end_moved) return ctx.binding_changed;
  // Edited as a copy, so the stored path is still the old one when the log is told about the
  // change.
  PolylineGeometry path = *ctx.polyline;
  if (path.orthogonal) {
    write_elbow_refit(world, tools, ctx, ends, route, path);
  } else {
    if (ends.start_moved) path.points.front() = ends.new_start;
    if (ends.end_moved) path.points.back() = ends.new_end;
    // The candidate replaces every point, including the ends just set. Its handles are explicit,
    // so automatic smoothing is switched off to keep them from being recomputed.
    if (!ctx.dragging && candidate) {
      path.points = candidate->points;
      path.auto_smooth = false;
      path.handles = candidate->handles;
    }
  }
  const core::BoundingBox own = plugin_line_element::polyline_bounds(path);
  // The box covers the targets' rects as well as the path, so it can be larger than the drawn
  // line.
  const core::Rect grown =
      union_target_rects({own.min_x, own.min_y, own.max_x, own.max_y}, ends.start_rect, ends.end_rect);
  if (ctx.log) ctx.log->before_change(world, ctx.entity);
  if (auto* stored = world.get_mut<PolylineGeometry>(ctx.entity)) *stored = std::move(path);
  if (auto* box = world.get_mut<core::BoundingBox>(ctx.entity)) {
    *box = core::BoundingBox{grown.min_x, grown.min_y, grown.max_x, grown.max_y};
  }
  world.tracker().mark_changed<core::BoundingBox>(ctx.entity);
  world.tracker().mark_changed<PolylineGeometry>(ctx.entity);
  return ctx.binding_changed;
}

}  // namespace tarvel::plugin_line
