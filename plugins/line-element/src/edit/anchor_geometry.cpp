/*
 * Finds where a connector can attach to a shape: four side anchors, or the nearest point on the
 * outline. Searches run in the shape's local space, while reported distances are in world space,
 * so the shape's transform counts towards them. The shape's own outline is preferred, and its
 * bounding box fills in when there is no geometry or the outline gives no answer. The marker
 * functions draw the anchors as overlays in the tool state.
 */
#include "tarvel/plugins/line-element/anchor_geometry.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/line-element/contour.hpp"
#include "tarvel/plugins/line-element/point_math.hpp"

namespace tarvel::plugin_line_element {

// Starts from the box sides in the order max y, max x, min y, min x, and lets a contour's extreme
// point replace each one. The other coordinate is 0, so these are side middles for a box centred
// on the local origin.
SideAnchors shape_side_anchor_points(const core::BoundingBox& box, const core::Transform& transform,
                                     const Geometry* geometry) {
  const auto contour = shape_contour_opt(geometry);
  const LinePoint middles[4] = {{0.0f, box.max_y}, {box.max_x, 0.0f}, {0.0f, box.min_y}, {box.min_x, 0.0f}};
  SideAnchors out{};
  for (std::uint8_t s = 0; s < 4; ++s) {
    LinePoint local = middles[s];
    if (contour) {
      if (auto q = contour_extreme_point(*contour, s)) local = *q;
    }
    out[s] = SideAnchor{local, transform_point_local_to_world(local.first, local.second, transform), s};
  }
  return out;
}

// Ties keep the lower index because the comparison is strict.
std::pair<BindingSide, float> nearest_side_anchor(const SideAnchors& anchors, LinePoint p) {
  BindingSide nearest = kSideTop;
  float best = distance(p, anchors[0].world);
  for (std::uint8_t s = 1; s < 4; ++s) {
    const float d = distance(p, anchors[s].world);
    if (d < best) {
      best = d;
      nearest = s;
    }
  }
  return {nearest, best};
}

// Undoes translation, then rotation, then scale; another order would give wrong points. With
// translation (10, 0), a quarter turn and scale 2, world (10, 4) becomes local (2, 0). An axis
// with almost no scale is left undivided.
LinePoint pointer_to_shape_local(LinePoint world, const core::Transform& t) {
  const float dx = world.first - t.x, dy = world.second - t.y;
  const float c = std::cos(t.rotation), s = std::sin(t.rotation);
  float lx = dx * c + dy * s, ly = -dx * s + dy * c;
  if (std::fabs(t.scale_x) > 0.0001f) lx /= t.scale_x;
  if (std::fabs(t.scale_y) > 0.0001f) ly /= t.scale_y;
  return {lx, ly};
}

// Geometry decides alone when present; otherwise the box counts, edges included.
bool shape_contains_local(const core::BoundingBox& b, const Geometry* geometry, LinePoint l) {
  if (geometry) return shape_contains_local_point(*geometry, l.first, l.second);
  return b.min_x <= l.first && l.first <= b.max_x && b.min_y <= l.second && l.second <= b.max_y;
}

namespace {

// The nearest side of the box by the corner rule, the point on it and its t.
OutlineHit box_outline_hit(const core::BoundingBox& b, LinePoint l, const Geometry* geometry) {
  const float lx = l.first, ly = l.second;
  const float cx = std::clamp(lx, b.min_x, b.max_x), cy = std::clamp(ly, b.min_y, b.max_y);
  const float to_min_y = std::fabs(ly - b.min_y), to_max_y = std::fabs(b.max_y - ly);
  const float dy_e = std::fmin(to_min_y, to_max_y);
  const BindingSide y_side = to_min_y < to_max_y ? kSideBottom : kSideTop;
  const float edge_y = to_min_y < to_max_y ? b.min_y : b.max_y;
  const float to_min_x = std::fabs(lx - b.min_x), to_max_x = std::fabs(b.max_x - lx);
  const float dx_e = std::fmin(to_min_x, to_max_x);
  const BindingSide x_side = to_max_x >= to_min_x ? kSideLeft : kSideRight;
  const float edge_x = to_max_x >= to_min_x ? b.min_x : b.max_x;
  // The floor keeps the divisions below finite for a box with no width or height.
  const float w = std::fmax(b.max_x - b.min_x, 0.0001f), h = std::fmax(b.max_y - b.min_y, 0.0001f);
  bool take_y;
  // Near a corner the two edge distances are almost equal, so offsets from the centre relative to
  // the half size decide. In a 100 by 50 box centred on 0, point (47, 23) is 3 and 2 from its
  // edges, within the limit of 4; 0.92 against 0.94 picks the x side, though the y edge is nearer.
  if (0.08f * std::fmin(w, h) >= std::fabs(dy_e - dx_e)) {
    const float ny = std::fabs(ly - (b.min_y + b.max_y) * 0.5f) / (0.5f * h);
    const float nx = std::fabs(lx - (b.min_x + b.max_x) * 0.5f) / (0.5f * w);
    take_y = ny >= nx;
  } else {
    take_y = dx_e > dy_e;
  }
  OutlineHit out;
  out.local = take_y ? LinePoint{cx, edge_y} : LinePoint{edge_x, cy};
  out.side = take_y ? y_side : x_side;
  const bool horizontal_side = out.side == kSideTop || out.side == kSideBottom;
  // t runs from the minimum to the maximum coordinate along the chosen side.
  out.t = std::clamp(horizontal_side ? (out.local.first - b.min_x) / w : (out.local.second - b.min_y) / h, 0.0f, 1.0f);
  // Side and t come from the box; the real outline then supplies the point for them, if it has
  // one.
  if (geometry) {
    if (auto q = outline_point_from_side(*geometry, out.side, out.t)) out.local = *q;
  }
  return out;
}

void add_markers(core::ToolState& state, const SideAnchors& anchors, BindingSide highlight) {
  for (const SideAnchor& a : anchors) {
    state.overlays.push_back(core::HandleMarker{6.0f, 1.0f, a.world.first, a.world.second,
                                                a.side == highlight ? kAnchorMarkerBlue : kAnchorMarkerWhite,
                                                kAnchorMarkerBlue});
  }
  state.changed = true;
}

}  // namespace

// local and world must be the same pointer position in both spaces: local drives the search and
// world the distance.
OutlineHit nearest_outline_hit(const core::BoundingBox& box, const core::Transform& transform,
                               const Geometry* geometry, LinePoint local, LinePoint world) {
  OutlineHit hit;
  bool found = false;
  if (geometry) {
    const OutlineSidePoint o = nearest_outline_side_point(*geometry, local.first, local.second);
    if (o.side != kNoSide) {
      hit.t = o.t;
      hit.side = o.side;
      hit.local = {o.x, o.y};
      found = true;
    }
  }
  if (!found) hit = box_outline_hit(box, local, geometry);
  hit.world = transform_point_local_to_world(hit.local.first, hit.local.second, transform);
  hit.distance = distance(world, hit.world);
  return hit;
}

// Limits snapping on small shapes to 35% of the shorter side. With inner = 20, a 40 by 100 shape
// gets 14. Sides below 1 count as 1, so the threshold does not shrink to zero with the shape.
float outline_snap_threshold(const core::BoundingBox& box, const Geometry* geometry, float inner) {
  const auto [w, h] = geometry ? shape_geometry_size(*geometry)
                               : std::pair<float, float>{box.max_x - box.min_x, box.max_y - box.min_y};
  return std::fmin(inner, std::fmax(std::fmin(w, h), 1.0f) * 0.35f);
}

// Clears all overlays first, including those placed by others; append_side_anchor_markers keeps
// them.
void push_side_anchor_markers(core::ToolState& state, const SideAnchors& anchors, BindingSide highlight) {
  state.overlays.clear();
  add_markers(state, anchors, highlight);
}

void append_side_anchor_markers(core::ToolState& state, const SideAnchors& anchors, BindingSide highlight) {
  add_markers(state, anchors, highlight);
}

}  // namespace tarvel::plugin_line_element
