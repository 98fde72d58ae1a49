/*
 * Finds the element a line's end should attach to at a pointer position, and how it attaches. Both
 * public functions measure an element with look_at_element and let element_test turn the distances
 * into a binding; one scans the connectable elements, the other looks again at one known element
 * with a longer reach. The limits are divided by the floored zoom, so they keep their size on
 * screen while distances are in world units. The world is read and not changed.
 */
#include <cmath>
#include <tuple>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/core/world_transform.hpp"
#include "tarvel/plugins/line-element/point_math.hpp"
#include "tarvel/plugins/line/binding_geometry.hpp"
#include "tarvel/plugins/line/line_tool.hpp"

namespace tarvel::plugin_line {

namespace {

using plugin_line_element::OutlineHit;
using plugin_shape_element::Geometry;

constexpr float kBindReach = 60.0f;
constexpr float kAnchorSnap = 14.0f;
constexpr float kHoverOutlineSnap = 22.0f;
constexpr float kPressedOutlineSnap = 60.0f;
constexpr float kInsideOutlineSnap = 44.0f;
constexpr float kKeepHoveredReach = 1.5f * 60.0f;

// The limits are divided by this value, so a zoom of 0 must not get through; it becomes 0.01.
float zoom_floor(float zoom) { return std::fmax(zoom, 0.01f); }

// What one element offers at the pointer, before any binding is decided.
struct ElementAtPointer {
  SideAnchors anchors;
  BindingSide nearest = plugin_line_element::kSideTop;
  float anchor_distance = 0.0f;
  bool inside = false;
  OutlineHit outline;
  float inside_snap = 0.0f;
  bool has_geometry = false;
};

ElementAtPointer look_at_element(const core::BoundingBox& box, const core::Transform& t, const Geometry* geometry,
                                 LinePoint p, float z) {
  ElementAtPointer out;
  out.anchors = plugin_line_element::shape_side_anchor_points(box, t, geometry);
  std::tie(out.nearest, out.anchor_distance) = plugin_line_element::nearest_side_anchor(out.anchors, p);
  const LinePoint local = plugin_line_element::pointer_to_shape_local(p, t);
  out.inside = plugin_line_element::shape_contains_local(box, geometry, local);
  out.outline = plugin_line_element::nearest_outline_hit(box, t, geometry, local, p);
  out.inside_snap = plugin_line_element::outline_snap_threshold(box, geometry, kInsideOutlineSnap / z);
  out.has_geometry = geometry != nullptr;
  return out;
}

// Near an anchor the binding is to the element's centre, which beats the outline; at zoom 2 the
// anchor limit of 14 is 7 world units. The caller chooses the outline limit for a pointer outside
// the element.
BindCandidate element_test(const ElementAtPointer& at, ecs::Entity e, float outline_snap, float z) {
  BindCandidate c;
  c.anchors = at.anchors;
  c.element = e;
  const auto auto_center = [&] {
    c.binding = ToolBindingEnd{kToolAutoCenter, at.nearest, 0.0f, 0.0f, e};
    c.snap = at.anchors[at.nearest].world;
    c.highlight = at.nearest;
  };
  const auto outline_binding = [&] {
    // The two number fields change meaning with the kind: with geometry they hold a local point,
    // without it the first holds the position along the side and the second stays 0.
    if (at.has_geometry) {
      c.binding = ToolBindingEnd{kToolFixedPoint, at.outline.side, at.outline.local.first, at.outline.local.second, e};
    } else {
      c.binding = ToolBindingEnd{kToolFixedSide, at.outline.side, at.outline.t, 0.0f, e};
    }
    c.snap = at.outline.world;
  };
  const bool near_anchor = at.anchor_distance <= kAnchorSnap / z;
  if (at.inside) {
    // Inside an element there is always a binding: the outline when it is close and no anchor is,
    // otherwise the centre.
    if (!near_anchor && at.outline.distance < at.inside_snap) {
      outline_binding();
    } else {
      auto_center();
    }
  } else if (near_anchor) {
    auto_center();
  } else if (at.outline.distance <= outline_snap) {
    outline_binding();
  } else {
    // The element and its anchors stay filled in, so the caller can still show the markers
    // although nothing is bound.
    c.binding = ToolBindingEnd{kToolNotBound, at.nearest, 0.0f, 0.0f, e};
  }
  return c;
}

BindCandidate no_candidate() {
  BindCandidate c;
  c.binding.kind = kToolNoCandidate;
  return c;
}

// Equal scores go to the element higher in the stacking order.
using StackKey = std::tuple<std::uint8_t, std::int32_t, std::uint64_t>;
// An element without a z-index counts as normal layer, z 0. The entity bits come last and settle
// what is left, so the choice doesn't depend on iteration order.
StackKey stack_key_of(const core::World& world, ecs::Entity e) {
  const auto* z = world.get<core::ZIndex>(e);
  return {z ? z->layer : core::kNormalLayer, z ? z->z : 0, e.to_bits()};
}

}  // namespace

BindCandidate find_bind_target_under_pointer(const core::World& world, bool pressed, float zoom, LinePoint p) {
  const float z = zoom_floor(zoom);
  const float reach = kBindReach / z;
  const float outline_snap = (pressed ? kPressedOutlineSnap : kHoverOutlineSnap) / z;
  std::optional<BindCandidate> kept;
  float kept_score = 0.0f;
  StackKey kept_key;
  world.view<core::Connectable, core::BoundingBox, core::Transform>().each(
      [&](ecs::Entity e, const core::Connectable&, const core::BoundingBox& box, const core::Transform& own) {
        const auto t = world.has<core::Parent>(e) ? element_world_transform(world, e) : std::optional(own);
        if (!t) return;
        const float diagonal = std::hypot(box.max_x - box.min_x, box.max_y - box.min_y);
        // A cheap circle test before the outline work: a 30 by 40 box at scale 2 has diagonal 50
        // and so radius 50. Taking the larger scale keeps the circle from being too small under
        // uneven scaling.
        const float radius = 0.5f * diagonal * std::fmax(std::fabs(t->scale_x), std::fabs(t->scale_y));
        if (std::hypot(p.first - t->x, p.second - t->y) - radius > reach) return;
        const ElementAtPointer at = look_at_element(box, *t, world.get<Geometry>(e), p, z);
        if (at.anchor_distance > reach && !at.inside && at.outline.distance > reach) return;
        // The negative score puts an element that contains the pointer ahead of those that are
        // merely near it.
        const float score = at.inside ? -1.0f : at.outline.distance;
        const StackKey key = stack_key_of(world, e);
        if (kept && (score > kept_score || (score == kept_score && key < kept_key))) return;
        kept = element_test(at, e, outline_snap, z);
        kept_score = score;
        kept_key = key;
      });
  return kept ? *kept : no_candidate();
}

// Keeps a hovered element attached a little longer: its reach is 90 screen units against 60 in the
// search, so the markers don't flicker at the edge. The outline limit is the hover one, also
// during a drag.
BindCandidate bind_candidate_for_shape(const core::World& world, float zoom, ecs::Entity element, LinePoint p) {
  const float z = zoom_floor(zoom);
  const auto* box = world.get<core::BoundingBox>(element);
  const auto t = element_world_transform(world, element);
  if (!world.alive(element) || !box || !t) return no_candidate();
  const ElementAtPointer at = look_at_element(*box, *t, world.get<Geometry>(element), p, z);
  const float keep = kKeepHoveredReach / z;
  if (!at.inside && at.anchor_distance > keep && at.outline.distance > keep) return no_candidate();
  return element_test(at, element, kHoverOutlineSnap / z, z);
}

}  // namespace tarvel::plugin_line
