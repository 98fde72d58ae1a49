/*
 * Computes frames, the double-click position and the label's place for a connector under edit.
 * During a drag the pointer is taken into local space, the edit is replayed on copied points, and
 * the label's new position is read off the result, so the stored geometry stays untouched. The
 * label sits at a fraction along the path, which holds still unless the label itself is dragged.
 * Recording a double click is the one operation here that writes to the world.
 */
#include <cmath>

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/bounds.hpp"
#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line-element/edit_handle.hpp"
#include "tarvel/plugins/line-element/element_answers.hpp"
#include "tarvel/plugins/line-element/gaps.hpp"
#include "tarvel/plugins/line-element/path_editing.hpp"
#include "tarvel/plugins/line-element/point_math.hpp"

namespace tarvel::plugin_line_element {

namespace {


// Where the label sits on a polyline drag's working copy of the points.
std::optional<LinePoint> polyline_follower(const PolylineGeometry& g, EditHandleCode handle, LinePoint p, float f) {
  std::vector<LinePoint> q = g.points;
  const std::size_t n = q.size();
  // Handles are matched to points by index, so points may be dropped only when no stored handle
  // carries data and none are derived by smoothing. move_elbow_point ignores this flag for an
  // orthogonal path.
  const bool prune = !g.auto_smooth && (!g.handles || handles_all_empty(*g.handles));
  const auto moved_path = [&]() {
    // Smooth handles depend on the neighbouring points, so they are worked out again from the
    // moved copy.
    const std::optional<HandleList> handles = g.auto_smooth ? std::optional<HandleList>(catmull_rom_handles(q)) : g.handles;
    return polyline_point_at_fraction(q, handles, f);
  };
  switch (handle.kind) {
    case EditHandleKind::start:
      if (n > 0) move_elbow_point(q, 0, p, g.orthogonal, prune);
      return moved_path();
    case EditHandleKind::end:
      if (n > 0) move_elbow_point(q, n - 1, p, g.orthogonal, prune);
      return moved_path();
    case EditHandleKind::point:
      if (handle.index < n) move_elbow_point(q, handle.index, p, g.orthogonal, prune);
      return moved_path();
    case EditHandleKind::segment: {
      const std::size_t i = handle.index;
      if (g.orthogonal && i + 1 < n) {
        // An end segment gains elbows so that the path's end stays put. Here i + 1 < n, so n - 2
        // cannot wrap below zero.
        if (i == 0 || i == n - 2) {
          slide_elbow_end_segment(q, i, p);
          prune_elbow_points(q);
          return polyline_point_at_fraction(q, std::nullopt, f);
        }
        // The offset is taken before either corner changes. Both corners then shift by the same
        // amount, so the segment stays parallel to itself and its neighbours stretch.
        const LinePoint o = segment_offset_across(q[i], q[i + 1], p);
        q[i] = q[i] + o;
        q[i + 1] = q[i + 1] + o;
        prune_elbow_points(q);
        return moved_path();
      }
      // Dragging a free segment adds a point after i; with i below n, the insert position is at
      // most the end of the list.
      if (i < n) q.insert(q.begin() + static_cast<std::ptrdiff_t>(i + 1), p);
      const std::optional<HandleList> handles =
          g.auto_smooth ? std::optional<HandleList>(catmull_rom_handles(q)) : std::nullopt;
      return polyline_point_at_fraction(q, handles, f);
    }
    case EditHandleKind::middle:
    case EditHandleKind::label: return std::nullopt;
  }
  return std::nullopt;
}

// Moving an end leaves the control points where they are. Pulling the middle makes a path of three
// points, and the label's fraction is then measured along that path.
std::optional<LinePoint> line_follower(const LineGeometry& g, EditHandleCode handle, LinePoint p, float f) {
  LinePoint s = g.start(), d = g.end();
  switch (handle.kind) {
    case EditHandleKind::start:
    case EditHandleKind::end:
      (handle.kind == EditHandleKind::start ? s : d) = p;
      if (g.is_cubic()) return cubic_point_at_fraction(s, *g.ctrl1, *g.ctrl2, d, f);
      return s + (d - s) * f;
    case EditHandleKind::middle: {
      const std::vector<LinePoint> points{s, p, d};
      if (!g.is_cubic()) return polyline_point_at_fraction(points, std::nullopt, f);
      const LinePoint m = s * 0.125f + *g.ctrl1 * 0.375f + *g.ctrl2 * 0.375f + d * 0.125f;
      // Both controls carry weight 0.375 at the half-way parameter, so shifting them by delta
      // moves the middle by 0.75 of it. To pull the middle by 30, the controls must move by 40.
      const LinePoint delta = (p - m) * (1.0f / 0.75f);
      const auto [left, right] = split_cubic_half(s, *g.ctrl1 + delta, *g.ctrl2 + delta, d);
      // Handles are offsets from their own point, while the split returns absolute control points,
      // hence the subtractions. The outer sides of the two ends have no handle.
      const HandleList handles{PointHandles{std::nullopt, left.c1 - s},
                               PointHandles{left.c2 - right.p0, right.c1 - right.p0},
                               PointHandles{right.c2 - d, std::nullopt}};
      return polyline_point_at_fraction(points, handles, f);
    }
    case EditHandleKind::point:
    case EditHandleKind::segment:
    case EditHandleKind::label: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool connector_is_unbound(const core::World& world, ecs::Entity e) {
  const auto* b = world.get<LineBinding>(e);
  return !b || (!b->start && !b->end);
}

// Applies scale and translation only, not rotation. A box from 0 to 100 with scale 2 and x = 10
// has its centre at 50 * 2 + 10 = 110.
LinePoint connector_world_center(const core::Transform& t, const core::BoundingBox& box) {
  const LinePoint c = bounds_center(box);
  return {c.first * t.scale_x + t.x, c.second * t.scale_y + t.y};
}

// The rectangle is scaled and moved but not turned; the rotation travels beside it for the caller
// to apply.
ConnectorFrame connector_scaled_frame(const core::Transform& t, const core::BoundingBox& b) {
  return {{b.min_x * t.scale_x + t.x, b.min_y * t.scale_y + t.y, b.max_x * t.scale_x + t.x, b.max_y * t.scale_y + t.y},
          t.rotation};
}

ConnectorFrame connector_selection_frame(const core::Transform& t, const core::BoundingBox& b,
                                         const core::World& world, ecs::Entity e) {
  const LinePoint pivot = transform_pivot(world, e, b);
  const LinePoint corners[] = {{b.min_x, b.min_y}, {b.max_x, b.min_y}, {b.max_x, b.max_y}, {b.min_x, b.max_y}};
  core::Rect r{3.4028235e38f, 3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
  for (const LinePoint& c : corners) {
    const LinePoint w = transform_point_about_pivot(c, pivot, t);
    r.min_x = std::fmin(r.min_x, w.first);
    r.min_y = std::fmin(r.min_y, w.second);
    r.max_x = std::fmax(r.max_x, w.first);
    r.max_y = std::fmax(r.max_y, w.second);
  }
  return {r, t.rotation};
}

void record_double_click(core::World& world, ecs::Entity e, LinePoint p) {
  const auto* t = world.get<core::Transform>(e);
  const auto* box = world.get<core::BoundingBox>(e);
  // Without both a transform and a box, the point is stored as it was given.
  if (t && box) p = world_to_local_about_pivot(p, bounds_center(*box), *t);
  // The old marker is removed before the new one goes in, so a repeated double click replaces the
  // position. The change is marked only if the insert succeeded.
  if (!world.alive(e)) return;
  (void)world.remove<LineDoubleClickMarker>(e);
  if (!world.insert(e, LineDoubleClickMarker{p.first, p.second})) return;
  world.tracker().mark_changed<LineDoubleClickMarker>(e);
}

// Returns one pair at most: the label entity and its new transform. The list is empty if there is
// no label, no geometry, or a handle kind that the geometry does not support.
std::vector<std::pair<ecs::Entity, core::Transform>> handle_drag_followers(const core::World& world, ecs::Entity e,
                                                                           std::uint32_t code, LinePoint w) {
  const auto* gap = world.get<LineGap>(e);
  if (!gap || !gap->text_entity) return {};
  const EditHandleCode handle = decode_edit_handle(code);
  const float f = gap->t;
  const core::Transform own = world.get<core::Transform>(e) ? *world.get<core::Transform>(e) : core::Transform{};
  const auto* box = world.get<core::BoundingBox>(e);
  const LinePoint p = world_to_local_about_pivot(w, box ? bounds_center(*box) : LinePoint{0.0f, 0.0f}, own);
  const auto* line = world.get<LineGeometry>(e);
  const auto* path = world.get<PolylineGeometry>(e);
  std::optional<LinePoint> q;
  if (handle.kind == EditHandleKind::label) {
    if (line) {
      // A dragged label slides along the path to the point nearest the pointer, in place of its
      // stored fraction.
      q = line_point_at_fraction(*line, line_nearest_fraction(*line, p));
    } else if (path) {
      const auto h = polyline_handles(*path);
      q = polyline_point_at_fraction(path->points, h, polyline_nearest_fraction(path->points, h, p));
    }
  } else if (line) {
    q = line_follower(*line, handle, p, f);
  } else if (path) {
    q = polyline_follower(*path, handle, p, f);
  }
  if (!q) return {};
  // The position is in the connector's local space, and the other transform fields keep their
  // defaults.
  core::Transform t;
  t.x = q->first;
  t.y = q->second;
  return {{*gap->text_entity, t}};
}

}  // namespace tarvel::plugin_line_element
