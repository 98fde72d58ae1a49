/*
 * Refits a connector made of two end points, straight or curved, to the targets it is bound to.
 * refit_line_connector finds a new point for each bound end, facing the opposite end, and rewrites
 * the geometry if at least one end moved by more than one unit. The rewrite takes the points to
 * world coordinates, aims the control points out of the bound sides and resets the transform to
 * identity. ctx.binding may be updated on the way; the return value tells the caller whether it
 * was, and writing it to the world is left to the caller.
 */
#include <algorithm>

#include "connector_refit.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/bounds.hpp"
#include "tarvel/plugins/line-element/contour.hpp"
#include "tarvel/plugins/line-element/point_math.hpp"
#include "tarvel/plugins/line-element/side_direction.hpp"
#include "tarvel/plugins/line/binding_geometry.hpp"

namespace tarvel::plugin_line {

using plugin_line_element::operator+;
using plugin_line_element::operator-;
using plugin_line_element::operator*;

namespace {

// Compared with a squared distance: an end that shifts by 0.8 gives 0.64 and counts as still.
constexpr float kMovedEndSq = 1.0f;
// A control point lies 0.35 of the end-to-end distance out from its end, held between 48 and 200:
// ends 100 apart give 48 instead of 35, 400 apart give 140, and 1000 apart give 200 instead of
// 350.
constexpr float kControlShare = 0.35f;
constexpr float kControlMin = 48.0f;
constexpr float kControlMax = 200.0f;

// `moved` concerns the geometry and `changed` the binding, and one can be true without the other.
// The point means something just when a refit was found.
struct MovedEnd {
  LinePoint point{};
  bool moved = false;
  bool changed = false;
};

// An unbound end, or one for which no refit is found, comes back with both flags false, and the
// caller then keeps the stored point.
MovedEnd refit_one_end(const core::World& world, const core::ToolState* tools, std::optional<BindingEnd>& end,
                       LinePoint facing, LinePoint stored_world) {
  MovedEnd out;
  if (!end) return out;
  const auto r = refit_bound_end(world, tools, *end, facing);
  if (!r) return out;
  out.point = r->point;
  out.changed = r->changed;
  out.moved = plugin_line_element::length_sq(r->point - stored_world) > kMovedEndSq;
  return out;
}

}  // namespace

bool refit_line_connector(core::World& world, const core::ToolState* tools, RefitContext& ctx) {
  if (!ctx.line) return false;
  const LineGeometry& stored = *ctx.line;
  const TargetTransform frame = entity_own_transform(world, ctx.entity);
  LinePoint end_reference = stored.end(), start_reference = stored.start();
  // Both references are read before either end is refitted, so the end handled second does not
  // depend on what the first refit did to the binding.
  if (ctx.binding.end) {
    if (auto p = bound_end_point(world, tools, *ctx.binding.end)) end_reference = *p;
  }
  if (ctx.binding.start) {
    if (auto p = bound_end_point(world, tools, *ctx.binding.start)) start_reference = *p;
  }
  const MovedEnd start =
      refit_one_end(world, tools, ctx.binding.start, end_reference, map_point_if_transform(frame, stored.start()));
  const MovedEnd end =
      refit_one_end(world, tools, ctx.binding.end, start_reference, map_point_if_transform(frame, stored.end()));
  const bool binding_changed = start.changed || end.changed;
  // With both ends still, the geometry and transform stay untouched, but an updated binding must
  // still reach the caller.
  if (!start.moved && !end.moved) return binding_changed;

  const TargetTransform ts = previewed_target_transform(world, tools, ctx.binding.start);
  const TargetTransform te = previewed_target_transform(world, tools, ctx.binding.end);
  // The sides are read after the refits, because refit_bound_end works on the binding in place and
  // may have turned an end.
  const BindingSide ss = ctx.binding.start ? ctx.binding.start->anchor.side : plugin_line_element::kNoSide;
  const BindingSide es = ctx.binding.end ? ctx.binding.end->anchor.side : plugin_line_element::kNoSide;

  // Every point goes to the world frame, so the end that stays does not jump
  // when the transform is reset below.
  const core::BoundingBox* box = world.get<core::BoundingBox>(ctx.entity);
  const LinePoint pivot = box ? plugin_line_element::transform_pivot(world, ctx.entity, *box) : LinePoint{0.0f, 0.0f};
  const auto to_world = [&](LinePoint p) {
    return frame ? plugin_line_element::transform_point_about_pivot(p, pivot, *frame) : p;
  };
  LineGeometry line = stored;
  const LinePoint new_start = start.moved ? start.point : to_world(stored.start());
  const LinePoint new_end = end.moved ? end.point : to_world(stored.end());
  line.start_x = new_start.first;
  line.start_y = new_start.second;
  line.end_x = new_end.first;
  line.end_y = new_end.second;
  // Existing control points go to the world frame first, so one that is not replaced below keeps
  // its place on screen.
  if (line.ctrl1) line.ctrl1 = to_world(*line.ctrl1);
  if (line.ctrl2) line.ctrl2 = to_world(*line.ctrl2);
  // A straight line gains no control points here. A line with just one can gain the second if its
  // other end has a side.
  if (line.ctrl1 || line.ctrl2) {
    const float reach =
        std::clamp(kControlShare * plugin_line_element::distance(new_start, new_end), kControlMin, kControlMax);
    // No target, no side or a direction of almost no length gives nothing, and the control point
    // already there stays.
    const auto out_of = [&](BindingSide side, const TargetTransform& t, LinePoint from) -> std::optional<LinePoint> {
      if (!t || side == plugin_line_element::kNoSide) return std::nullopt;
      const LinePoint d = plugin_line_element::side_direction_world(side, *t);
      if (plugin_line_element::length_sq(d) <= 1e-6f) return std::nullopt;
      return from + d * reach;
    };
    if (auto c = out_of(ss, ts, new_start)) line.ctrl1 = c;
    if (auto c = out_of(es, te, new_end)) line.ctrl2 = c;
  }
  // The log must see the old geometry and transform, so it comes before the first write.
  if (ctx.log) ctx.log->before_change(world, ctx.entity);
  const core::BoundingBox bounds = plugin_line_element::line_geometry_bounds(line);
  if (auto* t = world.get_mut<core::Transform>(ctx.entity)) {
    const bool identity = t->x == 0.0f && t->y == 0.0f && t->scale_x == 1.0f && t->scale_y == 1.0f && t->rotation == 0.0f;
    // The reset and the world points belong together, since a transform left in place would be
    // applied to them a second time. A transform that is already identity is not marked as
    // changed, and `extra` is carried over.
    if (!identity) {
      *t = core::Transform{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, t->extra};
      world.tracker().mark_changed<core::Transform>(ctx.entity);
    }
  }
  if (auto* g = world.get_mut<LineGeometry>(ctx.entity)) *g = line;
  if (auto* b = world.get_mut<core::BoundingBox>(ctx.entity)) *b = bounds;
  world.tracker().mark_changed<core::BoundingBox>(ctx.entity);
  world.tracker().mark_changed<LineGeometry>(ctx.entity);
  return binding_changed;
}

}  // namespace tarvel::plugin_line
