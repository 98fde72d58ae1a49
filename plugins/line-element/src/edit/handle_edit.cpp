/*
 * Applies the drag of one edit handle to a line or polyline entity. apply_handle_edit decodes the
 * handle, brings the pointer into local space and passes the work to a helper for that kind of
 * handle. Edits to the path then refresh the bounding box and the label text and adjust the
 * Transform; moving an end can also change what the connector is bound to. The old box has to be
 * read before it is overwritten, because both the pointer conversion and the Transform adjustment
 * depend on it. A false result means the edit was refused or did not complete.
 */
#include <cmath>

#include "tarvel/core/components/markers.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/tools/tool_state.hpp"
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



// Takes the direction between two points just before and after t, cut off at the path ends, and
// folds it into a quarter turn either way so that text does not stand upside down. A direction of
// 170 degrees becomes -10.
template <class PointAt>
float direction_angle(float t, PointAt point_at) {
  const LinePoint a = point_at(std::fmax(t - 0.005f, 0.0f)), b = point_at(std::fmin(t + 0.005f, 1.0f));
  const LinePoint v = unit(b - a);
  float angle = std::atan2(v.second, v.first);
  if (angle > kHalfPi) {
    angle -= kPi;
  } else if (angle < -kHalfPi) {
    angle += kPi;
  }
  return angle;
}

// The label text to `anchor`, turned to `angle` when one is given; records the text's Transform.
void move_label_text(core::World& world, ecs::Entity text, LinePoint anchor, std::optional<float> angle) {
  auto* t = world.get_mut<core::Transform>(text);
  if (!t) return;
  t->x = anchor.first;
  t->y = anchor.second;
  // Without an angle the text keeps the rotation it has.
  if (angle) t->rotation = *angle;
  world.tracker().mark_changed<core::Transform>(text);
}

// Shifts the Transform by the centre's move times (1 - scale), so an unscaled entity keeps its
// position. old_center must be taken from the box before the edit.
void compensate(core::World& world, ecs::Entity e, LinePoint old_center, const core::BoundingBox& bounds) {
  auto* t = world.get_mut<core::Transform>(e);
  if (!t) return;
  const LinePoint c = bounds_center(bounds);
  t->x -= (1.0f - t->scale_x) * (c.first - old_center.first);
  t->y -= (1.0f - t->scale_y) * (c.second - old_center.second);
}

// The label text follows the path at its fraction; the rotation stays.
void place_text_at_fraction(core::World& world, ecs::Entity e, const PolylineGeometry& path, bool record) {
  const auto* gap = world.get<LineGap>(e);
  if (!gap || !gap->text_entity) return;
  const ecs::Entity text = *gap->text_entity;
  const LinePoint q = polyline_geometry_point_at_fraction(path, gap->t);
  auto* t = world.get_mut<core::Transform>(text);
  if (!t) return;
  t->x = q.first;
  t->y = q.second;
  if (record) world.tracker().mark_changed<core::Transform>(text);
}

// Carries the line's style over to a polyline and marks it as routed by the user. auto_smooth is
// on exactly when handles are given, and polyline_handles then derives the curve from the points
// instead of reading the stored list.
PolylineGeometry converted(const LineGeometry& line, std::vector<LinePoint> points, std::optional<HandleList> handles) {
  PolylineGeometry g;
  g.points = std::move(points);
  g.handles = std::move(handles);
  g.color = line.color;
  g.pattern = line.pattern;
  g.arrow = line.arrow;
  g.arrow_style = line.arrow_style;
  g.thickness = line.thickness;
  g.dash_spacing = pattern_dash_spacing(line.pattern, line.thickness);
  g.auto_smooth = g.handles.has_value();
  g.user_routed = true;
  return g;
}

// The end being dragged and its proposed target. An empty proposal still reaches
// apply_binding_change, whereas having no Binding at all leaves the binding untouched.
struct Binding {
  bool is_start;
  std::optional<BindTarget> proposal;
};

std::optional<Binding> snapped_binding(const core::ToolState& state, ecs::Entity e, std::uint32_t code,
                                       EditHandleKind kind) {
  if (kind != EditHandleKind::start && kind != EditHandleKind::end) return std::nullopt;
  const auto* snap = state.named<LineSnapState>(kLineSnapKey);
  // Snap state is shared by name, so it counts just when it was recorded for this entity and this
  // handle code.
  if (!snap || snap->connector != e || snap->code != code) return std::nullopt;
  Binding b{kind == EditHandleKind::start, std::nullopt};
  if (snap->has_proposal()) b.proposal = BindTarget{snap->target, snap->anchor};
  return b;
}

bool has_bound_end(const core::World& world, ecs::Entity e) {
  const auto* b = world.get<LineBinding>(e);
  return b && (b->start || b->end);
}

// Bounds, label, binding, then bake (a bound connector) or compensation.
bool finish_end_edit(core::World& world, ecs::Entity e, const core::BoundingBox& bounds, LinePoint old_center,
                     const std::optional<Binding>& binding) {
  if (auto* box = world.get_mut<core::BoundingBox>(e)) *box = bounds;
  if (const auto* gap = world.get<LineGap>(e); gap && gap->text_entity) {
    const ecs::Entity text = *gap->text_entity;
    const float f = gap->t;
    // A nonzero gap angle serves as the sign that the text turns with the path; otherwise its
    // rotation is left alone.
    const bool follows = std::fabs(gap->angle) > 0.001f;
    if (const auto* line = world.get<LineGeometry>(e)) {
      // Working from a copy keeps the lambda independent of the component storage while the text
      // entity is changed.
      const LineGeometry copy = *line;
      const auto at = [&](float t) { return line_point_at_fraction(copy, t); };
      move_label_text(world, text, at(f), follows ? std::optional<float>(direction_angle(f, at)) : std::nullopt);
    } else if (const auto* path = world.get<PolylineGeometry>(e)) {
      const PolylineGeometry copy = *path;
      const auto handles = polyline_handles(copy);
      const auto at = [&](float t) { return polyline_point_at_fraction(copy.points, handles, t); };
      move_label_text(world, text, at(f), follows ? std::optional<float>(direction_angle(f, at)) : std::nullopt);
    }
  }
  world.tracker().mark_changed<core::BoundingBox>(e);
  if (binding) apply_binding_change(world, e, binding->is_start, binding->proposal);
  // Checked after the binding change so that an end bound or released by this edit is taken into
  // account.
  if (has_bound_end(world, e)) {
    bake_line_transform(world, e);
  } else {
    compensate(world, e, old_center, bounds);
  }
  return true;
}

// Stores the new fraction in the gap and moves the text to the path point at that fraction, so the
// label stays on the path even when the pointer is off it. The text id and angle flag are copied
// out before the text entity is touched.
template <class PointAt>
bool slide_label(core::World& world, ecs::Entity e, float t, PointAt point_at) {
  const LinePoint anchor = point_at(t);
  auto* gap = world.get_mut<LineGap>(e);
  std::optional<ecs::Entity> text;
  bool follows = false;
  if (gap) {
    gap->t = t;
    text = gap->text_entity;
    follows = std::fabs(gap->angle) > 0.001f;
  }
  if (text) move_label_text(world, *text, anchor, follows ? std::optional<float>(direction_angle(t, point_at)) : std::nullopt);
  world.tracker().mark_changed<LineGap>(e);
  return true;
}

// Replaces the line by a three-point polyline through p. A straight line gets p as a plain middle
// point; a curve is first bent until it passes through p and is then split there, which also
// yields the handles.
bool convert_middle(core::World& world, ecs::Entity e, const LineGeometry& line, LinePoint p, LinePoint old_center) {
  const bool curved = line.is_cubic();
  PolylineGeometry g;
  if (curved) {
    const LinePoint s = line.start(), d = line.end();
    const LinePoint m = s * 0.125f + *line.ctrl1 * 0.375f + *line.ctrl2 * 0.375f + d * 0.125f;
    // Moving both control points by delta moves the curve's midpoint by 0.75 of it, hence the
    // division. If p lies 6 from m, the controls move by 8, and 8 * 0.75 = 6 puts the midpoint on
    // p.
    const LinePoint delta = (p - m) * (1.0f / 0.75f);
    const auto [left, right] = split_cubic_half(s, *line.ctrl1 + delta, *line.ctrl2 + delta, d);
    // The split returns positions, while handles are offsets, so the owning point is subtracted.
    // The outer ends have no handle on their far side.
    HandleList handles{PointHandles{std::nullopt, left.c1 - s}, PointHandles{left.c2 - right.p0, right.c1 - right.p0},
                       PointHandles{right.c2 - d, std::nullopt}};
    g = converted(line, {s, p, d}, std::move(handles));
  } else {
    g = converted(line, {line.start(), p, line.end()}, std::nullopt);
  }
  const core::BoundingBox bounds = polyline_bounds(g);
  // The line component goes before the polyline is inserted, so the entity does not carry both
  // kinds of geometry.
  if (!world.remove<LineGeometry>(e)) return false;
  if (!world.insert(e, g)) return false;
  world.tracker().mark_changed<PolylineGeometry>(e);
  compensate(world, e, old_center, bounds);
  if (auto* box = world.get_mut<core::BoundingBox>(e)) *box = bounds;
  place_text_at_fraction(world, e, g, curved);
  world.tracker().mark_changed<core::BoundingBox>(e);
  return true;
}

// Slides an inner segment of a right-angled path. Both its points move by the same offset, so it
// keeps its length and direction while its neighbours stretch. The caller has already checked that
// the polyline exists and that i has a segment on either side.
bool slide_elbow_segment(core::World& world, ecs::Entity e, std::size_t i, LinePoint p, LinePoint old_center) {
  auto* g = world.get_mut<PolylineGeometry>(e);
  g->user_routed = true;
  const LinePoint o = segment_offset_across(g->points[i], g->points[i + 1], p);
  g->points[i] = g->points[i] + o;
  g->points[i + 1] = g->points[i + 1] + o;
  // Normalizing may alter the points, so the bounds and the copy for the label are taken
  // afterwards.
  polyline_normalize_after_edit(*g);
  const core::BoundingBox bounds = polyline_bounds(*g);
  const PolylineGeometry copy = *g;
  compensate(world, e, old_center, bounds);
  if (auto* box = world.get_mut<core::BoundingBox>(e)) *box = bounds;
  place_text_at_fraction(world, e, copy, false);
  world.tracker().mark_changed<core::BoundingBox>(e);
  return true;
}

}  // namespace

// Entry point for a handle drag to world point w. Entities marked as not selectable are refused,
// and so are handle kinds that do not fit the geometry.
bool apply_handle_edit(std::uint32_t code, LinePoint w, core::World& world, ecs::Entity e,
                       const core::ToolState& state) {
  if (world.has<core::NonSelectable>(e) || world.has<LineElementNoSelection>(e)) return false;
  const EditHandleCode handle = decode_edit_handle(code);
  const std::optional<Binding> binding = snapped_binding(state, e, code, handle.kind);
  LinePoint p = w;
  const auto* box = world.get<core::BoundingBox>(e);
  // The pivot comes from the box as it was before the edit. Without a transform or a box the world
  // point is used unchanged.
  if (const auto t = core::world_transform(world, e); t && box) {
    p = world_to_local_about_pivot(w, transform_pivot(world, e, *box), *t);
  }
  const LinePoint old_center = box ? bounds_center(*box) : LinePoint{0.0f, 0.0f};
  if (auto* line = world.get_mut<LineGeometry>(e)) {
    switch (handle.kind) {
      case EditHandleKind::start:
      case EditHandleKind::end: {
        if (handle.kind == EditHandleKind::start) {
          line->start_x = p.first;
          line->start_y = p.second;
        } else {
          line->end_x = p.first;
          line->end_y = p.second;
        }
        const core::BoundingBox bounds = line_geometry_bounds(*line);
        return finish_end_edit(world, e, bounds, old_center, binding);
      }
      case EditHandleKind::middle: {
        // convert_middle removes the LineGeometry component, so it must work on a copy and not on
        // this pointer.
        const LineGeometry copy = *line;
        return convert_middle(world, e, copy, p, old_center);
      }
      case EditHandleKind::label: {
        const LineGeometry copy = *line;
        return slide_label(world, e, line_nearest_fraction(copy, p),
                           [&](float t) { return line_point_at_fraction(copy, t); });
      }
      case EditHandleKind::point:
      case EditHandleKind::segment: return false;
    }
    return false;
  }
  auto* path = world.get_mut<PolylineGeometry>(e);
  if (!path) return false;
  const std::size_t n = path->points.size();
  switch (handle.kind) {
    case EditHandleKind::start:
    case EditHandleKind::end:
    case EditHandleKind::point: {
      // Start and end become the first and last index; an empty path uses 0 so that n - 1 does not
      // wrap around.
      const std::size_t i = handle.kind == EditHandleKind::start ? 0
                            : handle.kind == EditHandleKind::end ? (n == 0 ? 0 : n - 1)
                                                                 : handle.index;
      polyline_move_point(*path, i, p);
      // Dragging an inner point marks the route as the user's own, while dragging an end does not.
      if (handle.kind == EditHandleKind::point) path->user_routed = true;
      const core::BoundingBox bounds = polyline_bounds(*path);
      return finish_end_edit(world, e, bounds, old_center, binding);
    }
    case EditHandleKind::segment: {
      const std::size_t i = handle.index;
      // Sliding needs a segment on both sides: with four points just i = 1 qualifies. The first
      // and last segments, and paths that are not orthogonal, get a new point instead.
      if (path->orthogonal && i >= 1 && i + 3 <= n) return slide_elbow_segment(world, e, i, p, old_center);
      return polyline_insert_point(world, e, i, p);
    }
    case EditHandleKind::label: {
      const PolylineGeometry copy = *path;
      // The handles are resolved once, so the search and the placement of the text use the same
      // curve.
      const auto handles = polyline_handles(copy);
      return slide_label(world, e, polyline_nearest_fraction(copy.points, handles, p),
                         [&](float t) { return polyline_point_at_fraction(copy.points, handles, t); });
    }
    case EditHandleKind::middle: return false;
  }
  return false;
}

}  // namespace tarvel::plugin_line_element
