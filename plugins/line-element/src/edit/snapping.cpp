/*
 * Adjusts the pointer while a connector point is dragged: ends snap to connectable elements, and
 * inner points line up with their neighbours. For an end, each candidate element is judged by its
 * distance to the side anchors and to the outline, and the best snap and the best marker element
 * are tracked side by side. The outcome goes two ways: the adjusted position is returned, while
 * the proposed binding and the markers are left in the tool state. That state holds a single snap
 * record under one key, replaced at each snap.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>

#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/anchor_geometry.hpp"
#include "tarvel/plugins/line-element/bounds.hpp"
#include "tarvel/plugins/line-element/contour.hpp"
#include "tarvel/plugins/line-element/edit_handle.hpp"
#include "tarvel/plugins/line-element/element_answers.hpp"
#include "tarvel/plugins/line-element/point_math.hpp"

namespace tarvel::plugin_line_element {

namespace {

// The first four are screen pixels, divided by the zoom in snap_end. kAlignTan is a slope, the
// tangent of about 12 degrees.
constexpr float kMarkerReach = 60.0f;
constexpr float kSideReach = 14.0f;
constexpr float kOutlineReach = 22.0f;
constexpr float kInnerLimit = 44.0f;
constexpr float kAlignTan = 0.21255656f;

// Higher is nearer the top; equal distances go to the topmost element.
using StackKey = std::tuple<std::uint8_t, std::int32_t, std::uint64_t>;

// Compares layer first, then z, then the entity's bits, so two different elements never tie. An
// element without a ZIndex counts as z 0 in the normal layer.
StackKey stack_key(const core::World& world, ecs::Entity e) {
  const auto* z = world.get<core::ZIndex>(e);
  return {z ? z->layer : core::kNormalLayer, z ? z->z : 0, e.to_bits()};
}

// With have false, best and best_key are not looked at, so callers may pass placeholders.
bool improves(float d, const StackKey& key, bool have, float best, const StackKey& best_key) {
  return !have || d < best || (d == best && key > best_key);
}

// The one element whose side anchors will be shown; a side is highlighted only when the end snaps
// to it.
struct MarkerElement {
  SideAnchors sides{};
  std::optional<BindingSide> highlighted;
  float distance = 0.0f;
  StackKey key;
};

// The best binding found so far, with the distance and key a rival has to beat.
struct Snap {
  ecs::Entity target;
  BindingAnchor anchor;
  LinePoint position;
  float distance = 0.0f;
  StackKey key;
};

void push_markers(core::ToolState& state, const MarkerElement& m) {
  append_side_anchor_markers(state, m.sides, m.highlighted.value_or(kNoSide));
}

LinePoint snap_end(std::uint32_t code, LinePoint p, const core::World& world, ecs::Entity connector,
                   core::ToolState& state, float zoom, bool every_element) {
  const float z = std::fmax(zoom, 0.01f);
  const float marker_reach = kMarkerReach / z, side_reach = kSideReach / z, outline_reach = kOutlineReach / z,
              inner_limit = kInnerLimit / z;
  // Kept apart because markers appear within 60 pixels, well before an outline snap at 22 or an
  // outside side snap at 14.
  std::optional<MarkerElement> marker;
  std::optional<Snap> snap;
  const auto judge = [&](ecs::Entity e, const core::BoundingBox& b, const std::optional<core::Transform>& t) {
    if (!t) return;
    const Geometry* geometry = world.get<Geometry>(e);
    const SideAnchors sides = shape_side_anchor_points(b, *t, geometry);
    const auto [nearest, d_side] = nearest_side_anchor(sides, p);
    const LinePoint local = pointer_to_shape_local(p, *t);
    const bool inside = shape_contains_local(b, geometry, local);
    const OutlineHit outline = nearest_outline_hit(b, *t, geometry, local, p);
    const LinePoint O = outline.world;
    const float d_out = outline.distance;
    const StackKey key = stack_key(world, e);
    const float m = std::fmin(d_side, d_out);
    if (m <= marker_reach && improves(m, key, marker.has_value(), marker ? marker->distance : 0.0f,
                                      marker ? marker->key : StackKey{})) {
      marker = MarkerElement{sides, std::nullopt, m, key};
    }
    bool side_snap = false, outline_snap = false;
    // Inside a shape there is always a snap: to the nearest side when the pointer is deep or close
    // to a side anchor, otherwise to the outline. Outside, the side anchor is tried before the
    // outline, and beyond both reaches there is none.
    if (inside) {
      const float lim = outline_snap_threshold(b, geometry, inner_limit);
      if (d_out >= lim || d_side <= side_reach) {
        side_snap = true;
      } else {
        outline_snap = true;
      }
    } else if (d_side <= side_reach) {
      side_snap = true;
    } else if (d_out <= outline_reach) {
      outline_snap = true;
    }
    const bool have = snap.has_value();
    const float best = have ? snap->distance : 0.0f;
    const StackKey best_key = have ? snap->key : StackKey{};
    // Each kind of snap competes with its own distance, so an outline hit at 5 beats a side anchor
    // at 8 on another element.
    if (side_snap && improves(d_side, key, have, best, best_key)) {
      snap = Snap{e, BindingAnchor::auto_center(nearest), sides[nearest].world, d_side, key};
      marker = MarkerElement{sides, nearest, d_side, key};
    } else if (outline_snap && improves(d_out, key, have, best, best_key)) {
      // With a Geometry the anchor stores the local point that was hit; without one it stores the
      // side and the position along it.
      const BindingAnchor anchor = geometry ? BindingAnchor::fixed_point(outline.side, outline.local.first,
                                                                         outline.local.second)
                                            : BindingAnchor::fixed_side(outline.side, outline.t);
      snap = Snap{e, anchor, O, d_out, key};
      marker = MarkerElement{sides, std::nullopt, d_out, key};
    }
  };
  // An element farther from the pointer than its outline's reach plus the
  // marker reach can neither be snapped to nor get markers, nor hold the
  // pointer: skipped before any outline work. Clouds bulge past their box,
  // hence the 1.5.
  const float slack = marker_reach + 1.0f;
  // Elements without a parent can be culled by their own transform, since that already places them
  // in the world.
  world.view<core::Connectable, core::BoundingBox, core::Transform>().without<core::Parent>().each(
      [&](ecs::Entity e, const core::Connectable&, const core::BoundingBox& b, const core::Transform& t) {
        if (!every_element) {
          // The largest coordinate times the square root of 2 bounds every corner's distance from
          // the local origin. A box of ±50 gives about 71; times 1.5 and with a slack of 61 at
          // zoom 1, the reach is about 167 units.
          float r = std::fmax(std::fmax(std::fabs(b.min_x), std::fabs(b.max_x)),
                              std::fmax(std::fabs(b.min_y), std::fabs(b.max_y))) * 1.4142136f;
          if (const Geometry* g = world.get<Geometry>(e)) r = std::fmax(r, std::hypot(g->a, g->b));
          const float reach = r * 1.5f * std::fmax(std::fabs(t.scale_x), std::fabs(t.scale_y)) + slack;
          const float dx = p.first - t.x, dy = p.second - t.y;
          // Written as a negated comparison so that a NaN distance is skipped too.
          if (!(dx * dx + dy * dy <= reach * reach)) return;
        }
        judge(e, b, t);
      });
  // A child's own transform is relative to its parent, so it is judged by its world transform and
  // without the distance cull.
  world.view<core::Connectable, core::BoundingBox, core::Parent>().each(
      [&](ecs::Entity e, const core::Connectable&, const core::BoundingBox& b, const core::Parent&) {
        judge(e, b, core::world_transform(world, e));
      });
  if (marker) push_markers(state, *marker);
  // Written even without a snap, so a proposal from an earlier move does not linger; the mode then
  // says that there is none.
  LineSnapState record;
  record.connector = connector;
  record.code = code;
  if (snap) {
    record.target = snap->target;
    record.anchor = snap->anchor;
  } else {
    record.anchor.mode = static_cast<BindingAnchorMode>(kNoProposalMode);
  }
  set_line_snap_state(state, record);
  return snap ? snap->position : p;
}

bool aligned_horizontally(LinePoint p, LinePoint n) {
  const float dx = std::fabs(p.first - n.first), dy = std::fabs(p.second - n.second);
  return dy <= 0.0001f || (dx > 0.0001f && dy / dx <= kAlignTan);
}

bool aligned_vertically(LinePoint p, LinePoint n) {
  const float dx = std::fabs(p.first - n.first), dy = std::fabs(p.second - n.second);
  return dx <= 0.0001f || (dy > 0.0001f && dx / dy <= kAlignTan);
}

// Pulls an inner point onto the row or column of a neighbour, in world space. With a neighbour at
// (0,0) and p at (100,10), the result is (100,0). If nothing lines up or a component is missing, p
// comes back unchanged.
LinePoint align_point(std::size_t i, LinePoint p, const core::World& world, ecs::Entity connector) {
  const auto t = core::world_transform(world, connector);
  const auto* box = world.get<core::BoundingBox>(connector);
  const auto* path = world.get<PolylineGeometry>(connector);
  if (!t || !box || !path || i >= path->points.size()) return p;
  const LinePoint pivot = transform_pivot(world, connector, *box);
  std::optional<LinePoint> a, b;
  if (i > 0) a = transform_point_about_pivot(path->points[i - 1], pivot, *t);
  if (i + 1 < path->points.size()) b = transform_point_about_pivot(path->points[i + 1], pivot, *t);
  const bool ha = a && aligned_horizontally(p, *a), va = a && aligned_vertically(p, *a);
  const bool hb = b && aligned_horizontally(p, *b), vb = b && aligned_vertically(p, *b);
  std::optional<LinePoint> choice;
  float choice_e = 0.0f;
  const auto offer = [&](bool ok, LinePoint c) {
    if (!ok) return;
    const float e = length_sq(c - p);
    // The smallest move wins and a tie keeps the earlier offer, except that an offer practically
    // at p replaces whatever is held.
    if (e <= 0.0001f || !choice || e < choice_e) {
      choice = c;
      choice_e = e;
    }
  };
  if (a) {
    offer(ha, {p.first, a->second});
    offer(va, {a->first, p.second});
  }
  if (b) {
    offer(hb, {p.first, b->second});
    offer(vb, {b->first, p.second});
  }
  if (a && b) {
    offer(va && hb, {a->first, b->second});
    offer(ha && vb, {b->first, a->second});
  }
  return choice.value_or(p);
}

}  // namespace

void set_line_snap_state(core::ToolState& state, LineSnapState snap) { state.set_named(kLineSnapKey, snap); }

void clear_line_snap_state(core::ToolState& state) {
  state.remove_named(kLineSnapKey);
  // Set by hand so that the removal counts as a change of the tool state.
  state.changed = true;
}

bool has_line_snap_state(const core::ToolState& state) { return state.has_named(kLineSnapKey); }

// Only ends snap and only inner points align; the other handle kinds and unselectable connectors
// get p back with the tool state untouched.
LinePoint connector_adjust_point(std::uint32_t code, LinePoint p, const core::World& world, ecs::Entity connector,
                                 core::ToolState& state, float zoom) {
  if (world.has<core::NonSelectable>(connector) || world.has<LineElementNoSelection>(connector)) return p;
  const EditHandleCode handle = decode_edit_handle(code);
  if (handle.kind == EditHandleKind::middle || handle.kind == EditHandleKind::segment ||
      handle.kind == EditHandleKind::label) {
    return p;
  }
  // Cleared before snap_end adds its markers, so this cannot remove the new ones.
  std::erase_if(state.overlays, [](const core::OverlayItem& item) { return core::overlay_kind(item) == 15; });
  if (handle.kind == EditHandleKind::point) return align_point(handle.index, p, world, connector);
  return snap_end(code, p, world, connector, state, zoom, false);
}

// Skips the distance cull as well as the checks on selectability and handle kind, so the caller
// must pass the code of an end.
LinePoint connector_snap_end_every_element(std::uint32_t code, LinePoint p, const core::World& world,
                                           ecs::Entity connector, core::ToolState& state, float zoom) {
  std::erase_if(state.overlays, [](const core::OverlayItem& item) { return core::overlay_kind(item) == 15; });
  return snap_end(code, p, world, connector, state, zoom, true);
}

}  // namespace tarvel::plugin_line_element
