/*
 * Works out where a connector's bound ends sit on their target elements and whether those targets
 * have moved since the last fit. A binding end carries an anchor plus last_target_transform, the
 * snapshot left by refit_bound_end; the change tests compare a target's present transform with
 * that snapshot. Transforms come from the tool state's preview when one is given, otherwise from
 * the world. The remaining helpers reshape a stored route to new end points, name the side a
 * segment leaves by, and test a path against a target's rectangle. Apart from refit_bound_end,
 * which updates the end it is given, nothing here writes to its inputs.
 */
#include "tarvel/plugins/line/binding_geometry.hpp"

#include <cmath>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/world_transform.hpp"
#include "tarvel/plugins/line-element/bound_ends.hpp"
#include "tarvel/plugins/line-element/bounds.hpp"
#include "tarvel/plugins/line-element/contour.hpp"
#include "tarvel/plugins/line-element/point_math.hpp"
#include "tarvel/plugins/line-element/side_direction.hpp"
#include "tarvel/plugins/line/routing_measures.hpp"

namespace tarvel::plugin_line {

using plugin_line_element::operator+;
using plugin_line_element::operator-;
using plugin_line_element::operator*;

namespace {

using plugin_line_element::BindingAnchorMode;
using plugin_line_element::kNoSide;
using plugin_shape_element::Geometry;

float sq(float v) { return v * v; }

// The one limit serves two scales: position and scale are compared as squared distances, rotation
// as a plain difference. A limit of 1e-6 therefore allows a shift of 0.001 units but a turn of
// only 1e-6.
bool moved_beyond(const core::Transform& a, const core::Transform& b, float limit) {
  return sq(a.x - b.x) + sq(a.y - b.y) > limit || sq(a.scale_x - b.scale_x) + sq(a.scale_y - b.scale_y) > limit ||
         std::fabs(a.rotation - b.rotation) > limit;
}

// The fixed point's side from the box: the nearest side, the current one kept within 0.5.
BindingSide fixed_point_box_side(const core::BoundingBox& box, LinePoint p, BindingSide current) {
  // The array index is itself the side number returned below, so the order of these four distances
  // must match the BindingSide values.
  const float d[4] = {std::fabs(box.max_y - p.second), std::fabs(box.max_x - p.first), std::fabs(p.second - box.min_y),
                      std::fabs(p.first - box.min_x)};
  std::size_t best = 0;
  for (std::size_t s = 1; s < 4; ++s) {
    // A NaN distance gives way to the first real one, because no ordinary comparison could ever
    // replace it.
    if (std::isless(d[s], d[best]) || (std::isnan(d[best]) && !std::isnan(d[s]))) best = s;
  }
  // The margin stops the side flickering near a corner. With distances 10, 3, 40 and 3.4, a
  // current side of 3 stays because 3.4 <= 3.5, while a current side of 0 yields side 1. The range
  // check must come first, as current indexes the array.
  if (current < 4 && d[current] <= d[best] + 0.5f) return current;
  return static_cast<BindingSide>(best);
}

}  // namespace

TargetTransform entity_own_transform(const core::World& world, ecs::Entity e) {
  if (const auto* t = world.get<core::Transform>(e)) return *t;
  return std::nullopt;
}

TargetTransform element_world_transform(const core::World& world, ecs::Entity e) {
  if (auto t = core::world_transform(world, e)) return t;
  return entity_own_transform(world, e);
}

// With tools, the effective transform wins; without them, or when it is empty, the target's own
// Transform component is used directly, not core::world_transform.
TargetTransform previewed_target_transform(const core::World& world, const core::ToolState* tools,
                                           const std::optional<BindingEnd>& end) {
  if (!end) return std::nullopt;
  if (tools) {
    if (auto t = core::effective_world_transform(*tools, world, end->target)) return t;
  }
  return entity_own_transform(world, end->target);
}

// Exact comparison without tolerance, so the smallest change counts, and a transform holding a NaN
// differs even from itself.
bool transform_eq(const core::Transform& a, const core::Transform& b) {
  return a.rotation == b.rotation && a.extra == b.extra && a.x == b.x && a.y == b.y && a.scale_x == b.scale_x &&
         a.scale_y == b.scale_y;
}

bool transform_has_scale_or_rotation(const core::Transform& t) {
  // The scale test is squared, so the tolerance is 0.01: a scale_x of 1.02 gives 0.0004 and
  // counts, while 1.005 gives 0.000025 and does not.
  return sq(t.scale_x - 1.0f) + sq(t.scale_y - 1.0f) > 1e-4f || std::fabs(t.rotation) > 1e-4f;
}

bool optional_transforms_differ(const TargetTransform& a, const TargetTransform& b) {
  if (a && b) return !transform_eq(*a, *b);
  return a.has_value() != b.has_value();
}

LinePoint map_point_if_transform(const TargetTransform& t, LinePoint p) {
  return t ? plugin_line_element::transform_point_local_to_world(p.first, p.second, *t) : p;
}

// A reshaped target counts at once. A moved one counts only if its transform really differs from
// the snapshot, so a move that ends where it began causes no refit; a missing transform or
// snapshot counts as changed.
bool binding_end_target_changed(const core::EntitySet& reshaped, const core::EntitySet& moved,
                                const core::World& world, const std::optional<BindingEnd>& end) {
  if (!end) return false;
  if (reshaped.contains(end->target)) return true;
  if (!moved.contains(end->target)) return false;
  const auto now = element_world_transform(world, end->target);
  if (!now || !end->last_target_transform) return true;
  return moved_beyond(*now, *end->last_target_transform, 1e-6f);
}

bool binding_end_target_moved(const core::World& world, const core::ToolState& state,
                              const std::optional<BindingEnd>& end) {
  if (!end) return false;
  // Resolving the same anchor with and without the tool state isolates what the preview alone
  // adds. The end must shift by more than 0.01 units, and if either point can't be resolved the
  // answer is false.
  const auto previewed = bound_end_point(world, &state, *end);
  const auto stored = bound_end_point(world, nullptr, *end);
  return previewed && stored && plugin_line_element::length_sq(*previewed - *stored) > 1e-4f;
}

// Gives the target's shift since the last fit, provided it was a pure translation: fitted at (10,
// 20) and now at (15, 18) gives (5, -2). A change of scale or rotation returns nothing, since one
// offset can't describe it; an unmoved target returns a zero offset, not an empty value.
std::optional<LinePoint> binding_end_translation(const core::World& world, const std::optional<BindingEnd>& end) {
  if (!end || !end->last_target_transform) return std::nullopt;
  const auto now = element_world_transform(world, end->target);
  if (!now) return std::nullopt;
  const core::Transform& fitted = *end->last_target_transform;
  if (sq(now->scale_x - fitted.scale_x) + sq(now->scale_y - fitted.scale_y) > 1e-4f ||
      std::fabs(now->rotation - fitted.rotation) > 1e-4f) {
    return std::nullopt;
  }
  return LinePoint{now->x - fitted.x, now->y - fitted.y};
}

bool target_has_preview_translation(const core::World& world, const core::ToolState& state, ecs::Entity e) {
  const auto d = plugin_line_element::preview_translation_delta(world, state, e);
  return d && plugin_line_element::length_sq(*d) > 1e-4f;
}

// Unlike element_world_transform, this doesn't fall back to the entity's own Transform, so the
// snapshot may be empty for a target that still has one.
TargetTransform binding_end_snapshot(const core::World& world, const std::optional<BindingEnd>& end) {
  if (!end) return std::nullopt;
  return core::world_transform(world, end->target);
}

// Resolves the anchor on its stored side without touching the binding, so it can be called for
// comparison; refit_bound_end is the variant that may choose a new side. Needs both a bounding box
// and a transform on the target.
std::optional<LinePoint> bound_end_point(const core::World& world, const core::ToolState* state,
                                         const BindingEnd& end) {
  const auto* box = world.get<core::BoundingBox>(end.target);
  if (!box) return std::nullopt;
  std::optional<core::Transform> t;
  if (state) t = state->preview_transform(end.target);
  if (!t) {
    if (const auto* own = world.get<core::Transform>(end.target)) t = *own;
  }
  if (!t) return std::nullopt;
  const LinePoint local = plugin_line_element::binding_anchor_local_point(end.anchor, *box, end.anchor.side,
                                                                         world.get<Geometry>(end.target));
  return plugin_line_element::transform_point_local_to_world(local.first, local.second, *t);
}

// Every early return comes before the first write, so a failed refit leaves the end as it was. On
// success the side and snapshot may be new even when changed is false.
std::optional<RefitEnd> refit_bound_end(const core::World& world, const core::ToolState* state, BindingEnd& end,
                                        LinePoint facing) {
  const auto* box = world.get<core::BoundingBox>(end.target);
  if (!box) return std::nullopt;
  std::optional<core::Transform> t;
  if (state) t = core::effective_world_transform(*state, world, end.target);
  if (!t) {
    if (const auto* own = world.get<core::Transform>(end.target)) t = *own;
  }
  if (!t) return std::nullopt;
  const Geometry* geometry = world.get<Geometry>(end.target);
  // Both old values are copied now because the code below overwrites them and still has to compare
  // against them.
  const BindingSide old_side = end.anchor.side;
  const std::optional<core::Transform> old_fitted = end.last_target_transform;
  bool changed = false;
  LinePoint anchor;
  switch (end.anchor.mode) {
    case BindingAnchorMode::auto_center:
      // Without an earlier snapshot the stored side is kept, so a first fit doesn't move the
      // connector to another side.
      if (old_fitted) end.anchor.side = plugin_line_element::choose_auto_side(*box, *t, facing, old_side, geometry);
      anchor = plugin_line_element::side_center_local_point(*box, end.anchor.side, geometry);
      changed = end.anchor.side != old_side;
      break;
    case BindingAnchorMode::fixed_side:
      anchor = plugin_line_element::binding_anchor_local_point(end.anchor, *box, end.anchor.side, geometry);
      changed = std::isnan(end.anchor.t());
      break;
    case BindingAnchorMode::fixed_point: {
      const LinePoint local = end.anchor.local();
      std::optional<plugin_line_element::OutlineSidePoint> outline;
      if (geometry) {
        // The outline decides when it yields a side; kNoSide drops through to the bounding box,
        // where the stored point is used unprojected.
        const auto o = plugin_line_element::nearest_outline_side_point(*geometry, local.first, local.second);
        if (o.side != kNoSide) outline = o;
      }
      if (outline) {
        end.anchor.side = outline->side;
        anchor = {outline->x, outline->y};
      } else {
        anchor = local;
        end.anchor.side = fixed_point_box_side(*box, local, old_side);
      }
      changed = end.anchor.side != old_side || std::isnan(local.first) || std::isnan(local.second);
      break;
    }
  }
  end.last_target_transform = *t;
  // A first fit has no old snapshot to compare with, so storing one doesn't by itself report a
  // change.
  if (old_fitted && !transform_eq(*old_fitted, *t)) changed = true;
  return RefitEnd{plugin_line_element::transform_point_local_to_world(anchor.first, anchor.second, *t), changed};
}

// Scores the direction against each side's world direction and takes the best. Directions no
// longer than 0.01, or a missing target, keep the current side.
BindingSide segment_leave_side(LinePoint direction, const TargetTransform& target, BindingSide current) {
  if (plugin_line_element::length_sq(direction) <= 1e-4f || !target) return current;
  LinePoint d = plugin_line_element::unit(direction);
  if (!std::isfinite(d.first) || !std::isfinite(d.second)) d = {0.0f, 0.0f};
  BindingSide held = plugin_line_element::kSideTop;
  float held_score = plugin_line_element::dot(d, plugin_line_element::side_direction_world(held, *target));
  for (const BindingSide side : {plugin_line_element::kSideRight, plugin_line_element::kSideBottom,
                                 plugin_line_element::kSideLeft}) {
    const float score = plugin_line_element::dot(d, plugin_line_element::side_direction_world(side, *target));
    // Using >= gives ties to the later side in the order top, right, bottom, left, so a direction
    // zeroed above for being non-finite ends on left.
    if (score >= held_score) {
      held = side;
      held_score = score;
    }
  }
  return held;
}

// Stretches a route between new ends while keeping its sequence of horizontal and vertical runs.
// Each axis spreads its correction over its edges by length: (0,0), (10,0), (10,5), (40,5) moved
// to end at (60,5) has 20 to add in x, so the runs 10 and 30 become 15 and 45, giving (0,0),
// (15,0), (15,5), (60,5).
Path reanchor_user_route(std::span<const LinePoint> path, LinePoint start, LinePoint end) {
  if (path.size() < 2) return Path(path.begin(), path.end());
  float hx = 0.0f, lh = 0.0f, vy = 0.0f, lv = 0.0f;
  std::size_t nh = 0, nv = 0;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const float ex = path[i + 1].first - path[i].first, ey = path[i + 1].second - path[i].second;
    // The longer component classes an edge, and the rebuild must use the same test so that its
    // shares add up. The smaller component is dropped, which straightens slightly skewed edges.
    if (std::fabs(ex) >= std::fabs(ey)) {
      hx += ex;
      lh += std::fabs(ex);
      ++nh;
    } else {
      vy += ey;
      lv += std::fabs(ey);
      ++nv;
    }
  }
  const auto [a, b] = start;
  const auto [c, d] = end;
  Path out{start};
  float x = a, y = b;
  bool last_horizontal = true;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const float ex = path[i + 1].first - path[i].first, ey = path[i + 1].second - path[i].second;
    if (std::fabs(ex) >= std::fabs(ey)) {
      // When the edges of this axis have almost no length there is nothing to weigh by, so they
      // share the distance equally. The count can't be zero here, since this edge was itself
      // counted.
      x += lh > 0.0001f ? ex + (std::fabs(ex) / lh) * ((c - a) - hx) : (c - a) / static_cast<float>(nh);
      last_horizontal = true;
    } else {
      y += lv > 0.0001f ? ey + (std::fabs(ey) / lv) * ((d - b) - vy) : (d - b) / static_cast<float>(nv);
      last_horizontal = false;
    }
    out.push_back({x, y});
  }
  // A gap left on both axes needs a corner before the end; it turns at right angles to the last
  // edge, so that edge isn't merely prolonged.
  if (std::fabs(c - x) > 0.001f && std::fabs(d - y) > 0.001f) {
    out.push_back(last_horizontal ? LinePoint{x, d} : LinePoint{c, y});
  }
  // A route without vertical edges can't absorb a change in y, so the end is appended: (0,0),
  // (10,0) with end (10,8) gains (10,8). Otherwise the last point is overwritten to remove
  // rounding drift.
  if (plugin_line_element::length_sq(out.back() - end) > 0.001f * 0.001f) {
    out.push_back(end);
  } else {
    out.back() = end;
  }
  return out;
}

// The transform carries the path into the rectangle's space, so the two must not already share one
// unless t is empty. No rectangle, or fewer than two points, means no crossing.
bool path_crosses_target(const std::optional<core::Rect>& rect, std::span<const LinePoint> local_path,
                         const TargetTransform& t) {
  if (!rect) return false;
  for (std::size_t i = 0; i + 1 < local_path.size(); ++i) {
    if (plugin_line_element::segment_hits_rect_interior(map_point_if_transform(t, local_path[i]),
                                                        map_point_if_transform(t, local_path[i + 1]), *rect)) {
      return true;
    }
  }
  return false;
}

}  // namespace tarvel::plugin_line
