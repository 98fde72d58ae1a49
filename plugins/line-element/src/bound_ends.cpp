/*
 * Finds where the bound ends of a connector lie in the world, and which transform the connector
 * has while a tool previews a move. An anchor is first resolved to a point in the target's local
 * space, on its outline or else its box, and then carried through the target's transform. With a
 * ToolState the previewed transforms are tried before the stored ones; a null state means stored
 * values only. The second half compares previewed and stored transforms, so that a connector can
 * be shifted as a whole when its targets move together. The world is only read.
 */
#include "tarvel/plugins/line-element/bound_ends.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/contour.hpp"
#include "tarvel/plugins/line-element/line_diag.hpp"
#include "tarvel/plugins/line-element/point_math.hpp"
#include "tarvel/plugins/line-element/segment_rect.hpp"

namespace tarvel::plugin_line_element {

using plugin_shape_element::Geometry;

namespace {

// The order settles ties in choose_auto_side: a later side must be strictly nearer to win.
constexpr BindingSide kSides[] = {kSideTop, kSideRight, kSideBottom, kSideLeft};

LinePoint to_world(LinePoint local, const core::Transform& t) {
  return transform_point_local_to_world(local.first, local.second, t);
}

std::optional<core::Transform> stored_world(const core::World& world, ecs::Entity e) {
  if (auto t = core::world_transform(world, e)) return t;
  if (const auto* t = world.get<core::Transform>(e)) return *t;
  return std::nullopt;
}

std::optional<core::Transform> previewed_world(const core::World& world, const core::ToolState& state,
                                               ecs::Entity e) {
  if (auto t = core::effective_world_transform(state, world, e)) return t;
  if (const auto* t = world.get<core::Transform>(e)) return *t;
  return std::nullopt;
}

// True when scale and rotation agree within tolerance, so that a difference of positions describes
// the whole change. The scale limit is on a squared distance, which allows about 0.01.
bool translation_only(const core::Transform& a, const core::Transform& b) {
  const float ds = (a.scale_x - b.scale_x) * (a.scale_x - b.scale_x) + (a.scale_y - b.scale_y) * (a.scale_y - b.scale_y);
  return ds <= 1e-4f && std::fabs(a.rotation - b.rotation) <= 1e-4f;
}

// Squared limits here and in moves: shifts up to 0.01 units count as equal, or as no movement. An
// absent delta does not move either.
bool same_translation(LinePoint a, LinePoint b) { return length_sq(a - b) <= 1e-4f; }
bool moves(const std::optional<LinePoint>& d) { return d && length_sq(*d) > 1e-4f; }

// A bound element as the anchor code needs it. The geometry is borrowed from the world and may be
// null, in which case the box stands in for the outline.
struct Target {
  core::BoundingBox box;
  core::Transform transform;
  const Geometry* geometry = nullptr;
};

std::optional<Target> resolve_target(const core::World& world, const core::ToolState* state, ecs::Entity target) {
  if (!world.alive(target)) return std::nullopt;
  const auto* box = world.get<core::BoundingBox>(target);
  if (box == nullptr) return std::nullopt;
  auto t = bound_target_transform(world, state, target);
  if (!t) return std::nullopt;
  return Target{*box, *t, world.get<Geometry>(target)};
}

}  // namespace

// Prefers the contour's extreme point on that side. The box fallback takes the edge at local
// coordinate 0, which is the edge's middle only when the box is centred on the origin. Top is
// max_y, and any code other than the first three counts as left.
LinePoint side_center_local_point(const core::BoundingBox& box, BindingSide side, const Geometry* geometry) {
  if (auto contour = shape_contour_opt(geometry)) {
    if (auto p = contour_extreme_point(*contour, side)) return *p;
  }
  switch (side) {
    case kSideTop: return {0.0f, box.max_y};
    case kSideRight: return {box.max_x, 0.0f};
    case kSideBottom: return {0.0f, box.min_y};
    default: return {box.min_x, 0.0f};
  }
}

// Every case leaves through the end of the switch, so that the time is recorded below; an early
// return would skip it.
LinePoint binding_anchor_local_point(const BindingAnchor& anchor, const core::BoundingBox& box, BindingSide side,
                                     const Geometry* geometry) {
  const double begin = line_diag_now_ms();
  LinePoint out;
  switch (anchor.mode) {
    case BindingAnchorMode::auto_center: out = side_center_local_point(box, side, geometry); break;
    case BindingAnchorMode::fixed_side: {
      if (geometry != nullptr) {
        if (auto p = outline_point_from_side(*geometry, side, anchor.t())) {
          out = *p;
          break;
        }
      }
      // Without an outline point, t runs from min to max along the edge: on a box from -50 to 50,
      // t = 0.25 on the top gives x = -25. On the left and right sides it grows towards max_y.
      const float t = std::clamp(anchor.t(), 0.0f, 1.0f);
      const float x = box.min_x + t * (box.max_x - box.min_x), y = box.min_y + t * (box.max_y - box.min_y);
      switch (side) {
        case kSideTop: out = {x, box.max_y}; break;
        case kSideRight: out = {box.max_x, y}; break;
        case kSideBottom: out = {x, box.min_y}; break;
        default: out = {box.min_x, y}; break;
      }
      break;
    }
    case BindingAnchorMode::fixed_point: {
      // The stored point is moved to the nearest point of the outline; when no side is found it is
      // used as stored.
      out = anchor.local();
      if (geometry != nullptr) {
        const OutlineSidePoint snapped = nearest_outline_side_point(*geometry, out.first, out.second);
        if (snapped.side != kNoSide) out = {snapped.x, snapped.y};
      }
      break;
    }
  }
  add_line_diag_time(LineDiagKind::resolve, begin);
  return out;
}

// Falls back to the entity's own Transform component, without asking core::world_transform as
// stored_world does.
std::optional<core::Transform> bound_target_transform(const core::World& world, const core::ToolState* state,
                                                      ecs::Entity target) {
  if (state != nullptr) {
    if (auto t = core::effective_world_transform(*state, world, target)) return t;
  }
  if (const auto* t = world.get<core::Transform>(target)) return *t;
  return std::nullopt;
}

std::optional<LinePoint> bound_end_world_point(const core::World& world, const core::ToolState* state,
                                               const BindingEnd& end) {
  return bound_end_point_for_side(world, state, end, end.anchor.side);
}

std::optional<LinePoint> bound_end_point_for_side(const core::World& world, const core::ToolState* state,
                                                  const BindingEnd& end, BindingSide side) {
  // Only an auto-centre end may be asked about a side other than its stored one.
  if (end.anchor.mode != BindingAnchorMode::auto_center && side != end.anchor.side) return std::nullopt;
  const auto target = resolve_target(world, state, end.target);
  if (!target) return std::nullopt;
  return to_world(binding_anchor_local_point(end.anchor, target->box, side, target->geometry), target->transform);
}

// Picks the nearest side that `from` reaches without crossing the target, with a preference for
// the current side so that small movements don't make the connector flip. When every side is
// blocked, the direction in the target's local space decides.
BindingSide choose_auto_side(const core::BoundingBox& box, const core::Transform& t, LinePoint from,
                             BindingSide current, const Geometry* geometry) {
  // These are the axis-aligned bounds of the turned box. For a 100 × 100 box centred on its origin
  // and turned by 45°, the box's side centres lie inside them, so all four are blocked and the
  // local rule below applies.
  const core::Rect world_rect =
      core::transformed_rect_bounds({box.min_x, box.min_y, box.max_x, box.max_y}, t.x, t.y, t.scale_x, t.scale_y,
                                    t.rotation);
  std::optional<BindingSide> best;
  float best_distance = 0.0f;
  std::optional<float> stored_distance;
  for (const BindingSide side : kSides) {
    const LinePoint p = to_world(side_center_local_point(box, side, geometry), t);
    if (segment_hits_rect_interior(from, p, world_rect)) continue;
    const float d = distance(from, p);
    if (!best || d < best_distance) {
      best = side;
      best_distance = d;
    }
    if (side == current) stored_distance = d;
  }
  BindingSide chosen = current;
  if (best) {
    // The current side stays if it is reachable and at most 24 farther than the best. With the
    // best at 100, a current side at 120 is kept and one at 130 is given up; a blocked current
    // side has no distance and is always replaced.
    if (!(stored_distance && *stored_distance <= best_distance + 24.0f)) chosen = *best;
  } else {
    // Rotates and scales the offset back into local space. A scale near zero is left out to avoid
    // dividing by it.
    const float dx = from.first - t.x, dy = from.second - t.y;
    const float c = std::cos(t.rotation), s = std::sin(t.rotation);
    float lx = dx * c + dy * s, ly = dy * c - dx * s;
    if (std::fabs(t.scale_x) > 1e-4f) lx /= t.scale_x;
    if (std::fabs(t.scale_y) > 1e-4f) ly /= t.scale_y;
    // The margin leaves a band around the diagonals in which the current side is kept. A 100 × 50
    // box has a margin of 5: an offset of (20, 17) changes nothing, while (30, 10) chooses right.
    const float margin = std::clamp(0.1f * std::min(box.max_x - box.min_x, box.max_y - box.min_y), 2.0f, 12.0f);
    if (std::fabs(lx) > std::fabs(ly) + margin) {
      chosen = lx >= 0.0f ? kSideRight : kSideLeft;
    } else if (std::fabs(ly) > std::fabs(lx) + margin) {
      chosen = ly >= 0.0f ? kSideTop : kSideBottom;
    }
  }
  return chosen;
}

// Returns the side along with the point, as an auto-centre end may leave its stored side. Other
// anchors ignore `from`, and a null end gives nullopt.
std::optional<BoundEndPoint> bound_end_world_point_toward(const core::World& world, const core::ToolState* state,
                                                          const BindingEnd* end, LinePoint from) {
  if (end == nullptr) return std::nullopt;
  const auto target = resolve_target(world, state, end->target);
  if (!target) return std::nullopt;
  const auto& [box, t, geometry] = *target;
  if (end->anchor.mode != BindingAnchorMode::auto_center) {
    return BoundEndPoint{to_world(binding_anchor_local_point(end->anchor, box, end->anchor.side, geometry), t),
                         end->anchor.side};
  }
  const BindingSide chosen = choose_auto_side(box, t, from, end->anchor.side, geometry);
  return BoundEndPoint{to_world(side_center_local_point(box, chosen, geometry), t), chosen};
}

// Undoes a transform that scales and rotates about `pivot`. With position (100, 0), scale 2, no
// rotation and pivot (10, 0), the point (130, 0) has offset 130 - 100 - 20 = 10 and maps to 10 / 2
// + 10 = 15. Without a transform the point comes back unchanged.
LinePoint world_to_local_about_pivot_opt(LinePoint p, const std::optional<core::Transform>& t, LinePoint pivot) {
  if (!t) return p;
  const LinePoint d{p.first - t->x - pivot.first * t->scale_x, p.second - t->y - pivot.second * t->scale_y};
  const float c = std::cos(t->rotation), s = std::sin(t->rotation);
  LinePoint l{d.first * c + d.second * s, d.second * c - d.first * s};
  if (std::fabs(t->scale_x) > 1e-4f) l.first /= t->scale_x;
  if (std::fabs(t->scale_y) > 1e-4f) l.second /= t->scale_y;
  return l + pivot;
}

bool preview_contains_entity(const core::ToolState& state, ecs::Entity e) {
  return state.preview_transforms.contains(e);
}

// How far the preview shifts an entity, or nullopt if it also turns or scales or has no transform.
// An entity at rest gives (0, 0), not nullopt, so callers still have to test with moves().
std::optional<LinePoint> preview_translation_delta(const core::World& world, const core::ToolState& state,
                                                   ecs::Entity e) {
  const auto old_t = stored_world(world, e);
  if (!old_t) return std::nullopt;
  auto new_t = previewed_world(world, state, e);
  if (!new_t) return std::nullopt;
  // A follower without a preview of its own takes on its leader's shift. One that has a preview is
  // taken as it stands.
  if (!preview_contains_entity(state, e)) {
    if (const auto* follower = world.get<core::Follower>(e)) {
      const auto leader_old = stored_world(world, follower->leader);
      const auto leader_new = previewed_world(world, state, follower->leader);
      if (!leader_old || !leader_new) return std::nullopt;
      // A leader that turns or scales passes nothing on, since its shift alone would not describe
      // the follower's movement.
      if (translation_only(*leader_old, *leader_new)) {
        new_t->x += leader_new->x - leader_old->x;
        new_t->y += leader_new->y - leader_old->y;
      }
    }
  }
  if (!translation_only(*old_t, *new_t)) return std::nullopt;
  return LinePoint{new_t->x - old_t->x, new_t->y - old_t->y};
}

// The shared shift of both targets; nullopt when an end is free, the shifts differ or nothing
// moves.
std::optional<LinePoint> binding_common_translation(const core::World& world, const core::ToolState& state,
                                                    const LineBinding& binding) {
  if (!binding.start || !binding.end) return std::nullopt;
  const auto a = preview_translation_delta(world, state, binding.start->target);
  const auto b = preview_translation_delta(world, state, binding.end->target);
  if (!a || !b) return std::nullopt;
  if (moves(a) && same_translation(*a, *b)) return a;
  return std::nullopt;
}

// Needs the connector's own previewed shift to match that of its bound targets. With one bound end
// that target alone counts; with none, the common translation is empty and so is the result.
std::optional<LinePoint> connector_moves_with_bindings(const core::World& world, const core::ToolState& state,
                                                       ecs::Entity connector, const LineBinding& binding) {
  const auto own = preview_translation_delta(world, state, connector);
  if (!own) return std::nullopt;
  std::optional<LinePoint> t;
  if (binding.start.has_value() != binding.end.has_value()) {
    t = preview_translation_delta(world, state, binding.start ? binding.start->target : binding.end->target);
  } else {
    t = binding_common_translation(world, state, binding);
  }
  if (!t) return std::nullopt;
  if (moves(own) && same_translation(*own, *t)) return own;
  return std::nullopt;
}

// Applies only if every bound target follows the same leader directly, as the connector does. The
// leader's shift then holds for all of them.
std::optional<LinePoint> connector_follows_leader_translation(const core::World& world, const core::ToolState& state,
                                                              ecs::Entity connector, const LineBinding& binding) {
  const auto* follower = world.get<core::Follower>(connector);
  if (follower == nullptr) return std::nullopt;
  if (!binding.start && !binding.end) return std::nullopt;
  for (const auto* end : {binding.start ? &*binding.start : nullptr, binding.end ? &*binding.end : nullptr}) {
    if (end == nullptr) continue;
    const auto* f = world.get<core::Follower>(end->target);
    if (f == nullptr || f->leader != follower->leader) return std::nullopt;
  }
  const auto d = preview_translation_delta(world, state, follower->leader);
  if (moves(d)) return d;
  return std::nullopt;
}

// The cases run from most to least specific: a previewed parent, a shift shared with the bound
// targets, the connector's own effective transform, and last the stored one.
std::optional<core::Transform> connector_preview_transform(const core::World& world, const core::ToolState* state,
                                                           ecs::Entity c) {
  const double begin = line_diag_now_ms();
  // Each return goes through this, so the time is recorded on every path.
  auto done = [&](std::optional<core::Transform> t) {
    add_line_diag_time(LineDiagKind::resolve, begin);
    return t;
  };
  if (state != nullptr) {
    const auto* parent = world.get<core::Parent>(c);
    if (parent != nullptr && preview_contains_entity(*state, parent->entity)) {
      const auto* own = world.get<core::Transform>(c);
      if (own == nullptr) return done(std::nullopt);
      const auto w = core::effective_world_transform(*state, world, parent->entity);
      if (!w) return done(std::nullopt);
      // The parent scales and turns its child about the centre of its box, or about its origin if
      // it has no box. Example: parent at (0, 0) turned by 90° at scale 1, centre (50, 25), child
      // at (60, 25). The offset (10, 0) turns into (0, 10), which puts the child at (50, 35).
      LinePoint centre{0.0f, 0.0f};
      if (const auto* box = world.get<core::BoundingBox>(parent->entity)) {
        centre = {(box->min_x + box->max_x) * 0.5f, (box->min_y + box->max_y) * 0.5f};
      }
      const float ox = (own->x - centre.first) * w->scale_x, oy = (own->y - centre.second) * w->scale_y;
      const float cs = std::cos(w->rotation), sn = std::sin(w->rotation);
      core::Transform out;
      out.x = w->x + centre.first * w->scale_x + ox * cs - oy * sn;
      out.y = w->y + centre.second * w->scale_y + ox * sn + oy * cs;
      out.scale_x = own->scale_x * w->scale_x;
      out.scale_y = own->scale_y * w->scale_y;
      out.rotation = own->rotation + w->rotation;
      out.extra = 0.0f;
      return done(out);
    }
    if (const auto* binding = world.get<LineBinding>(c)) {
      auto d = connector_moves_with_bindings(world, *state, c, *binding);
      // Covers a connector that has no matching shift of its own although both its targets move
      // alike.
      if (!d) d = binding_common_translation(world, *state, *binding);
      if (d) {
        // The shift is added to the stored transform, not the previewed one, which may already
        // contain it. Without a stored transform the code falls through to the effective one.
        if (auto t = stored_world(world, c)) {
          t->x += d->first;
          t->y += d->second;
          return done(t);
        }
      }
    }
    if (auto t = core::effective_world_transform(*state, world, c)) return done(t);
  }
  return done(stored_world(world, c));
}

}  // namespace tarvel::plugin_line_element
