/*
 * Turns the pointer's position into preview transforms for the dragged elements, for a resize by
 * one of eight handles or a rotation about a pivot. A resize works out the new box and its fixed
 * anchor in the frame's unrotated coordinates, snaps that box if the frame is not turned, and
 * reduces it to two scale factors shared by the drag items. Elements whose behavior takes a box
 * are resized in the world at once; the others get only a preview. Rotation shares one angle in
 * the same way. Both steps end by countering the children of elements that ask for it.
 */
#include "resize_rotate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <unordered_set>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/renderer/tools/preview_transforms.hpp"
#include "tarvel/renderer/tools/selection_frame.hpp"
#include "tarvel/snap_guides/alignment.hpp"

namespace tarvel::renderer::tools {

namespace {

// In radians: a frame below this counts as unturned and may snap, and a smaller rotation leaves
// the centres alone.
constexpr float kUnrotated = 0.0001f;
// Measured on screen, so it is divided by the zoom before it is compared with world distances.
constexpr float kResizeSnapPx = 8.0f;
// Floors both sides of the size ratios, so a start box of zero width does not divide by zero.
constexpr float kMinExtent = 1.0f;
constexpr float kMinUniformScale = 0.01f;
constexpr float kScaleEpsilon = std::numeric_limits<float>::epsilon();
// Compared with a squared distance, so it stands for a move of 0.001 world units.
constexpr float kGroupMoveEpsilon = 1e-6f;
// Serves two tests: a squared distance of the scale from 1, and a plain angle in radians.
constexpr float kCounterEpsilon = 0.0001f;
constexpr float kQuarterTurn = std::numbers::pi_v<float> / 2.0f;
// About 5 degrees either side of a quarter turn.
constexpr float kRotationSnap = 0.087f;

// (x, y) turned by φ about (px, py).
Vec2 turn(Vec2 p, Vec2 c, float phi) {
  // Calling it again with the negated angle and the same centre undoes the turn, which is how a
  // resize enters and leaves the frame's coordinates.
  const float cs = std::cos(phi), sn = std::sin(phi);
  return {c.x + cs * (p.x - c.x) - sn * (p.y - c.y), c.y + sn * (p.x - c.x) + cs * (p.y - c.y)};
}

// Corners and edges alternate around the box, so 0, 2, 4 and 6 are corners.
bool is_corner(std::uint8_t h) { return h % 2 == 0; }

struct HandleGeometry {
  Rect next;             // the new box N
  Vec2 anchor;           // the fixed point A
  // Tells the box path on which side of the anchor to lay the width: when set, the box extends
  // from the anchor toward smaller x.
  bool anchor_max_x = false;
  bool anchor_max_y = false;
};

// Replaces just the edges the handle drags by the pointer l, which must already be in unrotated
// coordinates; the anchor is the opposite corner, or the middle of the opposite edge. For a box
// (0,0)-(100,50), handle 4 and l = (150,80), the new box is (0,0)-(150,80) with its anchor at
// (0,0). A pointer beyond the anchor leaves min greater than max, so callers must cope with
// negative extents.
HandleGeometry handle_geometry(std::uint8_t h, const Rect& b, Vec2 l) {
  const Vec2 c{(b.min_x + b.max_x) / 2.0f, (b.min_y + b.max_y) / 2.0f};
  switch (h) {
    case 0: return {{l.x, l.y, b.max_x, b.max_y}, {b.max_x, b.max_y}, true, true};
    case 1: return {{b.min_x, l.y, b.max_x, b.max_y}, {c.x, b.max_y}, false, true};
    case 2: return {{b.min_x, l.y, l.x, b.max_y}, {b.min_x, b.max_y}, false, true};
    case 3: return {{b.min_x, b.min_y, l.x, b.max_y}, {b.min_x, c.y}, false, false};
    case 4: return {{b.min_x, b.min_y, l.x, l.y}, {b.min_x, b.min_y}, false, false};
    case 5: return {{b.min_x, b.min_y, b.max_x, l.y}, {c.x, b.min_y}, false, false};
    case 6: return {{l.x, b.min_y, b.max_x, l.y}, {b.max_x, b.min_y}, true, false};
    default: return {{l.x, b.min_y, b.max_x, b.max_y}, {b.max_x, c.y}, true, false};
  }
}

// The corner a corner handle drags.
Vec2 dragged_corner(std::uint8_t h, const Rect& r) {
  switch (h) {
    case 0: return {r.min_x, r.min_y};
    case 2: return {r.max_x, r.min_y};
    case 4: return {r.max_x, r.max_y};
    default: return {r.min_x, r.max_y};
  }
}

bool moves_x_edge(std::uint8_t h) { return h != 1 && h != 5; }
bool moves_y_edge(std::uint8_t h) { return h != 3 && h != 7; }
bool drags_min_x(std::uint8_t h) { return h == 0 || h == 6 || h == 7; }
bool drags_min_y(std::uint8_t h) { return h == 0 || h == 1 || h == 2; }

// Snaps the dragged edges of N onto the other elements' edges and centres.
void snap_resize(core::ToolContext& ctx, std::uint8_t h, Rect& n, std::vector<core::OverlayItem>& guides) {
  // The dragged elements are left out, or the box would be drawn to the edges it is moving.
  const std::unordered_set<Entity> selected(ctx.state.selection.begin(), ctx.state.selection.end());
  std::vector<snap_guides::SnapCandidate> candidates;
  ctx.world.view<core::BoundingBox>().each([&](Entity e, core::BoundingBox&) {
    // Children are skipped too, so only top-level selectable elements attract the box.
    if (selected.contains(e) || ctx.world.has<core::Parent>(e) || ctx.world.has<core::NonSelectable>(e)) return;
    auto bounds = core::element_world_bounds(ctx.behaviors, ctx.world, e);
    if (!bounds || !rect_in_viewport(ctx.input, *bounds)) return;
    candidates.push_back(snap_guides::SnapCandidate{e, {bounds->min_x, bounds->min_y, bounds->max_x, bounds->max_y}});
  });
  const Vec2 centre = core::bounds_center(n);
  // An axis with no dragged edge passes the centre as a filler, and its flag tells the snapping to
  // leave that axis out.
  const snap_guides::Point point{moves_x_edge(h) ? (drags_min_x(h) ? n.min_x : n.max_x) : centre.x,
                   moves_y_edge(h) ? (drags_min_y(h) ? n.min_y : n.max_y) : centre.y};
  // At zoom 2 the reach is 4 world units and at zoom 0.5 it is 16, the same distance on screen.
  const float tolerance = kResizeSnapPx / ctx.input.zoom;
  const auto snap = snap_guides::resize_alignment_snap({n.min_x, n.min_y, n.max_x, n.max_y}, point, moves_x_edge(h),
                                                      moves_y_edge(h), candidates, tolerance);
  // Only the dragged edge is shifted, so the anchor side stays put. Each axis can snap without the
  // other.
  if (snap.x) {
    (drags_min_x(h) ? n.min_x : n.max_x) += snap.x->offset;
    guides.push_back(snap.x->guide);
  }
  if (snap.y) {
    (drags_min_y(h) ? n.min_y : n.max_y) += snap.y->offset;
    guides.push_back(snap.y->guide);
  }
}

float width_of(const Rect& r) { return r.max_x - r.min_x; }
float height_of(const Rect& r) { return r.max_y - r.min_y; }

// Children that a connector keeps undistorted: scale and rotation undone in its frame.
void counter_children(core::ToolContext& ctx, Entity e, bool undo_scale) {
  // The parent's own preview must be set before this runs, as the undo is read from it; with none,
  // scale counts as 1 and rotation as 0 and no child is touched.
  const auto preview = ctx.state.preview_transform(e);
  if (undo_scale) {
    const float sx = preview ? preview->scale_x : 1.0f, sy = preview ? preview->scale_y : 1.0f;
    // Scales of 1.005 on both axes give 0.00005 and are ignored; 1.02 on one axis gives 0.0004 and
    // is countered.
    if ((sx - 1) * (sx - 1) + (sy - 1) * (sy - 1) < kCounterEpsilon) return;
    for (Entity child : ctx.world.children_of(e)) {
      const auto* t = ctx.world.get<Transform>(child);
      if (!t) continue;
      // Starts from the child's stored transform, so its position is kept while its scale is
      // replaced, not multiplied.
      Transform kept = *t;
      // A parent at scale 2 gives the child 0.5, a product of 1. A parent scale near zero has no
      // usable inverse, so 1 is taken.
      kept.scale_x = std::fabs(sx) <= kScaleEpsilon ? 1.0f : 1.0f / sx;
      kept.scale_y = std::fabs(sy) <= kScaleEpsilon ? 1.0f : 1.0f / sy;
      ctx.state.set_preview_transform(child, kept);
    }
    return;
  }
  const float rho = preview ? preview->rotation : 0.0f;
  if (std::fabs(rho) < kCounterEpsilon) return;
  for (Entity child : ctx.world.children_of(e)) {
    const auto* t = ctx.world.get<Transform>(child);
    if (!t) continue;
    Transform kept = *t;
    kept.rotation = -rho;
    ctx.state.set_preview_transform(child, kept);
  }
}

}  // namespace

std::uint8_t resize_kind_of(std::uint8_t h) {
  if (is_corner(h)) return core::kResizeCorner;
  return (h == 1 || h == 5) ? core::kResizeTopBottom : core::kResizeLeftRight;
}

void select_resize_step(core::ToolContext& ctx, SelectState& select, std::vector<core::OverlayItem>& guides) {
  auto clear_snap = [&] {
    select.snap_x_active = 0;
    select.snap_y_active = 0;
    select.last_snap_ms = 0.0;
  };
  if (!select.start_frame.present) return clear_snap();
  core::World& world = ctx.world;
  const std::uint8_t h = select.drag.handle();
  const Rect b = select.start_frame.box;
  const float theta = select.resize_rotation;
  const Vec2 c{(b.min_x + b.max_x) / 2.0f, (b.min_y + b.max_y) / 2.0f};
  // Turning the pointer back by the frame's angle lets the handle code treat the box as
  // axis-aligned.
  const Vec2 l = turn(ctx.input.world_position, c, -theta);
  HandleGeometry g = handle_geometry(h, b, l);
  // Snapping compares with world-aligned bounds, which match the box's coordinates only while the
  // frame is unturned. It must come before the factors, which are read from the snapped box.
  if (std::fabs(theta) < kUnrotated) snap_resize(ctx, h, g.next, guides);
  const Rect& n = g.next;
  const Vec2 a = g.anchor;

  // One item without a behavior turns both flags off for the whole selection.
  bool every_keeps = true, every_always = !select.drag_items.empty();
  for (const DragItem& item : select.drag_items) {
    const auto* behavior = core::find_element_behavior(ctx.behaviors, world, item.entity);
    every_keeps = every_keeps && behavior && behavior->keeps_aspect_ratio();
    every_always = every_always && behavior && behavior->always_keeps_aspect_ratio(world, item.entity);
  }
  const bool corner = is_corner(h);
  const bool lock = corner && (every_keeps || every_always);
  const bool all_keep = every_always;

  float fx, fy;
  if (lock) {
    // The locked scale projects the anchor-to-pointer vector on the start diagonal. For a 100 by
    // 50 box dragged by handle 4 to (200,50) with its anchor at (0,0), s = (20000 + 2500) / 12500
    // = 1.8.
    const Vec2 d0{dragged_corner(h, b).x - a.x, dragged_corner(h, b).y - a.y};
    const Vec2 d1{dragged_corner(h, n).x - a.x, dragged_corner(h, n).y - a.y};
    float s = (d1.x * d0.x + d1.y * d0.y) / std::max(d0.x * d0.x + d0.y * d0.y, 1.0f);
    // Past the anchor the projection turns negative; the floor stops the selection from collapsing
    // or mirroring.
    s = std::max(s, kMinUniformScale);
    fx = fy = s;
  } else {
    // A width dragged from 100 to 150 gives 1.5. Past the anchor the width is negative and counts
    // as 1, giving 0.01.
    fx = std::max(width_of(n), kMinExtent) / std::max(width_of(b), kMinExtent);
    fy = std::max(height_of(n), kMinExtent) / std::max(height_of(b), kMinExtent);
    // An edge handle moves one axis only, so elements that must keep their ratio take that factor
    // on the other axis as well.
    if (all_keep && (h == 1 || h == 5)) fx = fy;
    if (all_keep && (h == 3 || h == 7)) fy = fx;
  }

  // P about the frame: into its unrotated coordinates, scaled from the anchor, back.
  auto scale_about_anchor = [&](Vec2 p, float kx, float ky) {
    const Vec2 pl = turn(p, c, -theta);
    return turn(Vec2{a.x + kx * (pl.x - a.x), a.y + ky * (pl.y - a.y)}, c, theta);
  };

  const std::uint8_t kind = resize_kind_of(h);
  for (const DragItem& item : select.drag_items) {
    const Entity e = item.entity;
    const Transform& s = item.start;
    const float ox = item.pivot_offset.x, oy = item.pivot_offset.y;
    const auto* behavior = core::find_element_behavior(ctx.behaviors, world, e);
    const Vec2 p{s.x + ox, s.y + oy};
    // Scale path: the element keeps its size and the preview's scale carries the change, after the
    // behavior has had its say on the factors.
    if (!behavior || !behavior->resizes_box_for(kind)) {
      auto [gx, gy] = behavior ? behavior->adjust_resize_scale(fx, fy, corner, kind == core::kResizeLeftRight)
                               : std::pair{fx, fy};
      // The position is the moved pivot less its offset. With start x 0, offset 50, anchor 0 and
      // factor 2, the pivot goes to 100 and a scaled offset of 100 brings x back to 0.
      const bool scale_offset = !behavior || behavior->scales_pivot_offset();
      const float sox = scale_offset ? gx * ox : ox, soy = scale_offset ? gy * oy : oy;
      const Vec2 moved = scale_about_anchor(p, gx, gy);
      set_world_preview_transform(world, ctx.state, e,
                                  Transform{moved.x - sox, moved.y - soy, s.scale_x * gx, s.scale_y * gy, s.rotation,
                                            s.extra});
      continue;
    }
    // Box path: the element takes the new box itself and keeps its scale. The
    // factors are ratios of world extents and the start size is the element's
    // own, so a parent's scale must not divide them again: a child of a parent
    // scaled by 2 would shrink as its handle is dragged outward.
    const float gx = fx, gy = fy;
    // Sizes come from the drag start, as the factors do, so repeated steps do not compound. An
    // element with no recorded size is left as it is.
    auto size = select.start_sizes.find(e);
    if (size == select.start_sizes.end()) continue;
    const auto [w0, h0] = size->second;
    const float w = std::max(gx * w0, kMinExtent), hh = std::max(gy * h0, kMinExtent);
    Rect box;
    // With the anchor on the max side at 300 and a width of 120, the box runs from 180 to 300.
    box.min_x = g.anchor_max_x ? a.x - w : a.x;
    box.min_y = g.anchor_max_y ? a.y - hh : a.y;
    box.max_x = box.min_x + w;
    box.max_y = box.min_y + hh;
    // The axis that only follows the ratio grows evenly about the frame's centre line.
    if (all_keep && (h == 3 || h == 7)) {
      box.min_y = c.y - hh / 2.0f;
      box.max_y = c.y + hh / 2.0f;
    }
    if (all_keep && (h == 1 || h == 5)) {
      box.min_x = c.x - w / 2.0f;
      box.max_x = c.x + w / 2.0f;
    }
    (void)behavior->apply_resize(box, kind, world, e);
    // The behavior may settle on another size than the one asked for, so the factors are taken
    // again from the box it left: asked for 200 from 100 but stopping at 150, it is placed with
    // 1.5.
    float kx = gx, ky = gy;
    if (const auto* now = world.get<core::BoundingBox>(e)) {
      kx = std::max(now->width(), kMinExtent) / std::max(w0, kMinExtent);
      ky = std::max(now->height(), kMinExtent) / std::max(h0, kMinExtent);
    }
    // The old world position, from the stored transform the previous step wrote.
    const auto old_world = core::world_transform(world, e);
    // Must be read before the stored transform is rewritten below, or the shift passed on to group
    // members would come out as zero.
    const Vec2 old_position = old_world ? Vec2{old_world->x, old_world->y} : Vec2{s.x, s.y};
    const Vec2 moved = scale_about_anchor(p, kx, ky);
    const Vec2 position{moved.x - kx * ox, moved.y - ky * oy};
    set_world_preview_transform(world, ctx.state, e,
                                Transform{position.x, position.y, s.scale_x, s.scale_y, s.rotation, s.extra});
    // The stored Transform is in the parent's space: it takes the preview's position.
    if (auto* stored = world.get_mut<Transform>(e)) {
      const auto local = ctx.state.preview_transform(e);
      if (local && (stored->x != local->x || stored->y != local->y)) {
        stored->x = local->x;
        stored->y = local->y;
        world.tracker().mark_changed<Transform>(e);
      }
    }
    const float ddx = position.x - old_position.x, ddy = position.y - old_position.y;
    // Members are moved by this step's shift alone, since their stored transforms already hold the
    // earlier steps.
    if (ddx * ddx + ddy * ddy > kGroupMoveEpsilon && world.has<core::Group>(e)) {
      for (Entity m : group_member_entities(world, e).value_or(std::vector<Entity>{})) {
        if (auto* mt = world.get_mut<Transform>(m)) {
          mt->x += ddx;
          mt->y += ddy;
        }
        world.tracker().mark_changed<Transform>(m);
      }
    }
  }

  // A separate pass, so that a drag item which is also another item's child does not overwrite its
  // counter-transform.
  for (const DragItem& item : select.drag_items) {
    if (core::element_counter_transforms_children(ctx.behaviors, world, item.entity)) {
      counter_children(ctx, item.entity, true);
    }
  }
  clear_snap();
}

// Finds one angle for the whole selection, then carries each item's own pivot around the shared
// pivot and adds the angle to its rotation. Only previews are written; the stored transforms stay
// as they were.
void select_rotate_step(core::ToolContext& ctx, SelectState& select) {
  const Vec2 p = ctx.input.world_position;
  const Vec2 c{select.rotate_pivot.first, select.rotate_pivot.second};
  float a = std::atan2(p.y - c.y, p.x - c.x) - select.rotate_start_angle;
  // The same turn the short way round, so a stored rotation never jumps by a full turn.
  if (a > std::numbers::pi_v<float>) a -= 2 * std::numbers::pi_v<float>;
  // From a start at 170 degrees to a pointer at -170 the difference is -340, which becomes a turn
  // of 20.
  if (a < -std::numbers::pi_v<float>) a += 2 * std::numbers::pi_v<float>;
  const float theta0 = select.resize_rotation;
  // Shift turns snapping off. It is the frame's final angle that snaps, not the turn: with theta0
  // = 0.1 and a = 1.42, r = 1.52 lies within 0.087 of a quarter turn, so a becomes about 1.471.
  if (!ctx.input.modifiers.shift) {
    const float r = theta0 + a;
    const float k = std::round(r / kQuarterTurn);
    if (std::fabs(r - k * kQuarterTurn) < kRotationSnap) a = k * kQuarterTurn - theta0;
  }
  select.frame_rotation = theta0 + a;
  for (const DragItem& item : select.drag_items) {
    const Transform& s = item.start;
    // An element that may not rotate still travels around the pivot with the others, but stays
    // upright as it was.
    const float rotation = ctx.world.has<core::NoRotation>(item.entity) ? s.rotation : s.rotation + a;
    const Vec2 centre{s.x + item.pivot_offset.x, s.y + item.pivot_offset.y};
    const Vec2 moved = std::fabs(a) < kUnrotated ? centre : turn(centre, c, a);
    set_world_preview_transform(ctx.world, ctx.state, item.entity,
                                Transform{moved.x - item.pivot_offset.x, moved.y - item.pivot_offset.y, s.scale_x,
                                          s.scale_y, rotation, s.extra});
  }
  for (const DragItem& item : select.drag_items) {
    if (core::element_counter_transforms_children(ctx.behaviors, ctx.world, item.entity)) {
      counter_children(ctx, item.entity, false);
    }
  }
}

}  // namespace tarvel::renderer::tools
