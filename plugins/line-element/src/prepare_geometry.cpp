// The records of one connector this frame: straight and curved lines with their
// bound ends following the preview, and polylines with theirs (re-fitted when
// curved; elbows keep their stored route).

#include "preparer.hpp"

namespace tarvel::plugin_line_element::prepare_detail {

// Takes one of two paths. If bound ends are resolved against the preview, the record is built from
// world points and the anchor is in world space; otherwise the stored geometry goes through the
// connector's transform and the anchor stays local. On either path an active edit hands over to
// drag_line. The anchor is marked computed only when the connector has a LineGap.
Anchor Preparer::build_line(const Visit& v, const LineGeometry& stored, std::vector<std::uint64_t>& keys) {
  // A caret in its hidden phase draws nothing.
  if (!(stored.visibility > 0.0f)) return {};
  LineGeometry g = stored;
  const auto* binding = world_.get<LineBinding>(v.e);
  if (state_ != nullptr && binding != nullptr && !geometry_changed_.contains(v.e) && !v.label_drag) {
    // If any of these holds, the ends are not resolved one by one and the line takes the transform
    // path further down.
    const bool whole = connector_moves_with_bindings(world_, *state_, v.e, *binding) ||
                       connector_follows_leader_translation(world_, *state_, v.e, *binding) ||
                       binding_common_translation(world_, *state_, *binding);
    if (!whole) {
      LinePoint s = g.start(), e = g.end();
      // Both reference points are found before either end is resolved, because each end is aimed
      // at the other's reference. An unbound end, or one that yields no point, falls back to its
      // stored position.
      const LinePoint rs = binding->start ? bound_end_world_point(world_, state_, *binding->start).value_or(s) : s;
      const LinePoint re = binding->end ? bound_end_world_point(world_, state_, *binding->end).value_or(e) : e;
      const auto start = binding->start ? bound_end_world_point_toward(world_, state_, &*binding->start, re)
                                        : std::nullopt;
      const auto end = binding->end ? bound_end_world_point_toward(world_, state_, &*binding->end, rs) : std::nullopt;
      bool moved = false;
      if (start) {
        // Compares squared lengths, so an end counts as moved beyond a distance of 0.01.
        moved = moved || length_sq(start->point - s) > 1e-4f;
        s = start->point;
      }
      if (end) {
        moved = moved || length_sq(end->point - e) > 1e-4f;
        e = end->point;
      }
      if (moved && (g.ctrl1 || g.ctrl2)) {
        // Handle length grows with the span between the ends but stays within 48 and 200: a span
        // of 100 gives 48, 300 gives 105 and 1000 gives 200.
        const float l = std::clamp(0.35f * distance(s, e), 48.0f, 200.0f);
        auto aim = [&](const std::optional<BoundEndPoint>& r, const BindingEnd& end_, LinePoint at,
                       std::optional<LinePoint>& ctrl) {
          // The control point keeps its old value when the end was not resolved, its target has no
          // transform or the side gives no direction.
          if (!r) return;
          const auto t = bound_target_transform(world_, state_, end_.target);
          if (!t) return;
          const LinePoint d = side_direction_world(r->side, *t);
          if (length_sq(d) > 1e-6f) ctrl = at + d * l;
        };
        if (start) aim(start, *binding->start, s, g.ctrl1);
        if (end) aim(end, *binding->end, e, g.ctrl2);
      }
      if (start || end) {
        // Resolved ends are world points: the record is built without the connector transform.
        g.start_x = s.first;
        g.start_y = s.second;
        g.end_x = e.first;
        g.end_y = e.second;
        const float spacing = g.dash_spacing > 0.0f ? g.dash_spacing : pattern_dash_spacing(g.pattern, g.thickness);
        // An end that was not resolved is still in the connector's frame, so it is mapped here to
        // join the other end in world space.
        if (!start && v.transform) {
          const LinePoint m = map_point(stored.start(), v.transform, v.pivot);
          g.start_x = m.first;
          g.start_y = m.second;
        }
        if (!end && v.transform) {
          const LinePoint m = map_point(stored.end(), v.transform, v.pivot);
          g.end_x = m.first;
          g.end_y = m.second;
        }
        if (!(moved && (stored.ctrl1 || stored.ctrl2))) {
          if (g.ctrl1) g.ctrl1 = map_point(*g.ctrl1, v.transform, v.pivot);
          if (g.ctrl2) g.ctrl2 = map_point(*g.ctrl2, v.transform, v.pivot);
        }
        if (v.edit) return drag_line(v, stored, g, keys);
        LineRenderRecord r = line_geometry_record(g);
        // The spacing is stored negated when the line has a control point, so 8 on a straight line
        // becomes -8 on a curve.
        if (spacing > 0.0f) r.spacing = (g.ctrl1 || g.ctrl2) ? -spacing : spacing;
        push_key(queue_line_record(lines_, r), keys);
        Anchor a;
        if (const auto* gap = world_.get<LineGap>(v.e)) {
          a.computed = true;
          // Tells apply_gaps that the point has already been transformed; without it the transform
          // would be applied twice.
          a.in_world = true;
          a.point = line_point_at_fraction(g, std::clamp(gap->t, 0.0f, 1.0f));
          // The gap's angle acts as a switch here: near zero, the anchor gets no angle and
          // apply_gaps falls back on the text's rotation or the gap's own angle.
          if (std::fabs(gap->angle) > 0.001f) {
            const float t = gap->t;
            a.angle = label_angle(g.is_cubic() ? line_point_at_fraction(g, std::min(t + 0.001f, 1.0f)) -
                                                     line_point_at_fraction(g, std::max(t - 0.001f, 0.0f))
                                               : g.end() - g.start());
          }
        }
        return a;
      }
    }
  }
  const float spacing = g.dash_spacing > 0.0f ? g.dash_spacing : pattern_dash_spacing(g.pattern, g.thickness);
  // A separate world copy feeds the record, while g stays in the connector's frame for the anchor
  // below.
  LineGeometry mapped = g;
  if (v.transform) {
    const LinePoint s = map_point(g.start(), v.transform, v.pivot), e = map_point(g.end(), v.transform, v.pivot);
    mapped.start_x = s.first;
    mapped.start_y = s.second;
    mapped.end_x = e.first;
    mapped.end_y = e.second;
    if (g.ctrl1) mapped.ctrl1 = map_point(*g.ctrl1, v.transform, v.pivot);
    if (g.ctrl2) mapped.ctrl2 = map_point(*g.ctrl2, v.transform, v.pivot);
  }
  if (v.edit) return drag_line(v, stored, mapped, keys);
  LineRenderRecord r = line_geometry_record(mapped);
  if (spacing > 0.0f) r.spacing = (g.ctrl1 || g.ctrl2) ? -spacing : spacing;
  push_key(queue_line_record(lines_, r), keys);
  Anchor a;
  if (const auto* gap = world_.get<LineGap>(v.e)) {
    a.computed = true;
    // Measured on g, not on mapped, so the point is local and apply_gaps applies the transform
    // itself.
    a.point = line_point_at_fraction(g, std::clamp(gap->t, 0.0f, 1.0f));
    if (std::fabs(gap->angle) > 0.001f) {
      const float t = gap->t;
      // A curve's direction is taken between two points 0.001 either side of the label, cut off at
      // the ends: at 0.5 from 0.499 to 0.501, at 1 from 0.999 to 1.
      a.angle = label_angle(g.is_cubic() ? line_point_at_fraction(g, std::min(t + 0.001f, 1.0f)) -
                                               line_point_at_fraction(g, std::max(t - 0.001f, 0.0f))
                                         : g.end() - g.start());
    }
  }
  return a;
}

// A handle of the line dragged to P (world): an end moves, the middle bends a curve through P
// or splits a straight line at P, the label slides along. Built in world points, solid.
Anchor Preparer::drag_line(const Visit& v, const LineGeometry& stored, const LineGeometry& world,
                           std::vector<std::uint64_t>& keys) {
  const LinePoint p{v.edit->x, v.edit->y};
  LinePoint s = world.start(), e = world.end();
  std::optional<LinePoint> c1 = world.ctrl1, c2 = world.ctrl2;
  const auto* gap = world_.get<LineGap>(v.e);
  float t = gap != nullptr ? gap->t : 0.0f;
  bool split = false;
  switch (v.edit_handle.kind) {
    case EditHandleKind::start: s = p; break;
    case EditHandleKind::end: e = p; break;
    case EditHandleKind::middle:
      if (c1 && c2) {
        // The weights 1/8, 3/8, 3/8 and 1/8 give the cubic's point at parameter 0.5. Shifting both
        // control points by d moves that point by 0.75 d, hence the division: to raise it by 30,
        // both controls rise by 40.
        const LinePoint b = s * 0.125f + *c1 * 0.375f + *c2 * 0.375f + e * 0.125f;
        const LinePoint d = (p - b) * (1.0f / 0.75f);
        *c1 = *c1 + d;
        *c2 = *c2 + d;
      } else {
        split = true;
      }
      break;
    case EditHandleKind::label:
      // The fraction is measured on the stored geometry, which is in the connector's frame, so the
      // world pointer position has to be brought there first.
      t = line_nearest_fraction(stored, v.transform ? world_to_local_about_pivot(p, v.pivot, *v.transform) : p);
      break;
    case EditHandleKind::point:
    case EditHandleKind::segment: break;
  }
  auto styled = [&](LineRenderRecord r) {
    r.pattern = stored.pattern;
    r.arrow_style = stored.arrow_style;
    return r;
  };
  // Both control points are needed for a curve; with just one, the line is drawn straight during
  // the drag.
  const bool curved = !split && c1 && c2;
  if (split) {
    LineRenderRecord first = styled(straight_line_record(s, p, stored.color, stored.thickness));
    // The end arrow goes to the second half alone and the other arrow bits to the first, so no
    // head appears at the split point.
    first.arrow = stored.arrow & ~kArrowEnd;
    LineRenderRecord second = styled(straight_line_record(p, e, stored.color, stored.thickness));
    second.arrow = stored.arrow & kArrowEnd;
    push_key(queue_line_record(lines_, first), keys);
    push_key(queue_line_record(lines_, second), keys);
  } else if (curved) {
    LineRenderRecord r;
    // This record is filled in by hand, so it must take its own sequence number, the value by
    // which cut_gap_list later knows a record.
    r.sequence = next_line_sequence();
    r.kind = RecordKind::curve;
    r.p0 = s;
    r.p1 = *c1;
    r.p2 = *c2;
    r.p3 = e;
    r.color = stored.color;
    r.thickness = stored.thickness;
    r.arrow = stored.arrow;
    push_key(queue_line_record(lines_, styled(r)), keys);
  } else {
    LineRenderRecord r = styled(straight_line_record(s, e, stored.color, stored.thickness));
    r.arrow = stored.arrow;
    push_key(queue_line_record(lines_, r), keys);
  }
  Anchor a;
  if (gap == nullptr) return a;
  a.computed = true;
  a.in_world = true;
  const float f = std::clamp(t, 0.0f, 1.0f);
  LinePoint tangent = e - s;
  if (split) {
    const float da = distance(p, s), db = distance(e, p);
    a.point = s;
    if (da + db >= 1e-4f) {
      const float d = f * (da + db);
      // Walks f of the total length over the two halves. With halves of 30 and 70 and f = 0.5, d
      // is 50, so the label lies 20 past P on the second half.
      a.point = da >= d ? s + (p - s) * (d / std::max(da, 1e-4f)) : p + (e - p) * ((d - da) / std::max(db, 1e-4f));
    }
    tangent = da >= (da + db) * f ? p - s : e - p;
  } else if (curved) {
    // Running chord lengths over 32 steps of the curve, used to turn a fraction of length into a
    // curve parameter, as equal parameter steps do not cover equal distances.
    std::array<float, 33> lengths{};
    std::array<LinePoint, 33> at{};
    for (int k = 0; k <= 32; ++k) {
      at[k] = cubic_bezier_point(float(k) / 32.0f, s, *c1, *c2, e);
      if (k > 0) lengths[k] = lengths[k - 1] + distance(at[k], at[k - 1]);
    }
    auto point_at = [&](float u) {
      if (lengths[32] < 1e-4f) return s;
      const float target = std::clamp(u, 0.0f, 1.0f) * lengths[32];
      for (int i = 0; i < 32; ++i) {
        if (lengths[i + 1] >= target) {
          const float span = lengths[i + 1] - lengths[i];
          // Interpolates inside the step that contains the target length: halfway between samples
          // 8 and 9 gives parameter 8.5 / 32. A step of almost no length uses its start, which
          // avoids dividing by zero.
          const float w = span < 1e-4f ? 0.0f : (target - lengths[i]) / span;
          return cubic_bezier_point((float(i) + w) / 32.0f, s, *c1, *c2, e);
        }
      }
      return e;
    };
    a.point = point_at(t);
    tangent = cubic_bezier_point(std::min(t + 0.001f, 1.0f), s, *c1, *c2, e) -
              cubic_bezier_point(std::max(t - 0.001f, 0.0f), s, *c1, *c2, e);
  } else {
    a.point = s + (e - s) * t;
  }
  if (std::fabs(gap->angle) > 0.001f) a.angle = label_angle(tangent);
  return a;
}

namespace {

// Q's offset across the segment A -> B, measured from R: R plus it, moved along the segment, lands on Q.
LinePoint across_offset(LinePoint q, LinePoint a, LinePoint b, LinePoint r) {
  const LinePoint d = unit(b - a);
  const LinePoint n{-d.second, d.first};
  // The dot product of Q - R with the normal n, so movement along the segment drops out. For a
  // segment along x, R = (0, 0) and Q = (4, 3), k is 3 and the offset is (0, 3).
  const float k = (q.second - r.second) * d.first - (q.first - r.first) * d.second;
  return n * k;
}

// A handle of a polyline dragged to P (its own frame). Elbow edits keep every segment on its axis.
void drag_polyline(const EditHandleCode& handle, LinePoint p, bool o, std::vector<LinePoint>& w,
                   std::optional<HandleList>& h) {
  const std::size_t n = w.size();
  const auto at = [](std::size_t i) { return static_cast<std::ptrdiff_t>(i); };
  switch (handle.kind) {
    case EditHandleKind::middle:
    // The points do not change for these two; a label drag only changes the fraction that
    // build_polyline computes.
    case EditHandleKind::label: return;
    case EditHandleKind::end:
      if (o && n > 1) {
        // The neighbour is shifted across the last segment before the end moves, so the segment
        // keeps its direction. With (0, 0) and (10, 0), dragging the end to (12, 5) puts the
        // neighbour at (0, 5).
        w[n - 2] = w[n - 2] + across_offset(p, w[n - 2], w[n - 1], w[n - 1]);
        w[n - 1] = p;
      } else if (n > 0) {
        w[n - 1] = p;
      }
      return;
    case EditHandleKind::point: {
      const std::size_t i = handle.index;
      if (i >= n) return;
      if (i > 0 && o && i + 1 < n) {
        w[i] = w[i] + across_offset(p, w[i - 1], w[i], w[i]);
      } else {
        w[i] = p;
      }
      return;
    }
    case EditHandleKind::segment: {
      const std::size_t i = handle.index, j = i + 1;
      if (j >= n) return;
      // Measured from the segment's midpoint, the offset brings the segment's line through P
      // whichever way P lies along it.
      const LinePoint off = across_offset(p, w[i], w[j], midpoint(w[i], w[j]));
      if (o && n == 2) {
        // A lone segment slides sideways with both ends kept: A, A + o, B + o, B.
        const LinePoint a = w[0], b = w[1];
        w = {a, a + off, b + off, b};
        return;
      }
      // An inner segment can shift both of its points, as neither is an end of the path; the
      // neighbouring segments stretch or shrink to follow.
      if (o && i > 0 && i != n - 2) {
        w[i] = w[i] + off;
        w[j] = w[j] + off;
        return;
      }
      if (o && i > 0) {
        const LinePoint end = w[j];
        // The last segment slides while the path's end stays put: the shifted copy of the end is
        // inserted before it and forms a new connecting segment. The first segment is treated the
        // same way below, with the start kept.
        w[n - 2] = w[i] + off;
        w.insert(w.begin() + at(n - 1), end + off);
        return;
      }
      if (o) {
        const LinePoint start = w[0];
        w[1] = w[j] + off;
        w.insert(w.begin() + 1, start + off);
        return;
      }
      if (h && j < h->size() && (*h)[i].out && (*h)[j].in) {
        // Handles are stored as offsets from their points, so they become absolute positions here
        // and are turned back into offsets after the split.
        LinePoint c1 = w[i] + *(*h)[i].out, c2 = w[j] + *(*h)[j].in;
        const LinePoint b = w[i] * 0.125f + c1 * 0.375f + c2 * 0.375f + w[j] * 0.125f;
        const LinePoint d = (p - b) * (1.0f / 0.75f);
        c1 = c1 + d;
        c2 = c2 + d;
        // Once bent, the curve passes through P at its middle and is split there. Entry 3 is the
        // split point, 1 and 2 are the controls of the first half, 4 and 5 those of the second.
        const auto halves = split_cubic_half_2(w[i], c1, c2, w[j]);
        const LinePoint m = halves[3];
        (*h)[i].out = halves[1] - w[i];
        (*h)[j].in = halves[5] - w[j];
        w.insert(w.begin() + at(j), p);
        h->insert(h->begin() + at(j), PointHandles{halves[2] - m, halves[4] - m});
        return;
      }
      w.insert(w.begin() + at(j), p);
      // Points and handles are matched by index, so the new corner needs an empty handle entry
      // too; the minimum keeps the insertion inside a handle list shorter than the points.
      if (h) h->insert(h->begin() + at(std::min(j, h->size())), PointHandles{});
      return;
    }
    case EditHandleKind::start:
      if (o && n > 1) {
        w[1] = w[1] + across_offset(p, w[0], w[1], w[0]);
        w[0] = p;
      } else if (n > 0) {
        w[0] = p;
      }
      return;
  }
}

}  // namespace

// The bound ends of a polyline follow their targets: free paths move their ends
// (and re-fit when they have curve handles), elbows keep their stored route.
bool Preparer::resolve_polyline_ends(Entity e, const std::optional<core::Transform>& transform, LinePoint pivot,
                                     const PolylineGeometry& stored, std::vector<LinePoint>& w,
                                     std::optional<HandleList>& h, bool dragging) {
  const auto* binding = world_.get<LineBinding>(e);
  if (state_ == nullptr || binding == nullptr || w.size() < 2 ||
      connector_moves_with_bindings(world_, *state_, e, *binding) ||
      connector_follows_leader_translation(world_, *state_, e, *binding) ||
      binding_common_translation(world_, *state_, *binding)) {
    return false;
  }
  const bool o = stored.orthogonal;
  bool changed = false;
  // Kept because w is overwritten below: it is the base for the moved test, and the re-fit starts
  // from this path instead of the one with shifted ends.
  const std::vector<LinePoint> before = w;
  const std::size_t n = w.size();
  auto bound_point = [&](const std::optional<BindingEnd>& end) -> std::optional<LinePoint> {
    return end ? bound_end_world_point(world_, state_, *end) : std::nullopt;
  };
  // The start is resolved toward the other bound end if that gives a point. Otherwise an elbow
  // looks at its neighbouring point and a free path at its far end, mapped to world space. The end
  // uses the mirrored rule.
  const LinePoint start_ref = bound_point(binding->end).value_or(map_point(o ? w[1] : w[n - 1], transform, pivot));
  const LinePoint end_ref = bound_point(binding->start).value_or(map_point(o ? w[n - 2] : w[0], transform, pivot));
  bool moved = false;
  if (binding->start) {
    if (auto r = bound_end_world_point_toward(world_, state_, &*binding->start, start_ref)) {
      // Resolved points are in world space while w holds the connector's frame, so they are
      // converted before they are stored.
      const LinePoint p = world_to_local_about_pivot_opt(r->point, transform, pivot);
      if (o) {
        move_elbow_end(w, true, r->side, p);
      } else {
        w[0] = p;
      }
      moved = moved || length_sq(w[0] - before[0]) > 1e-4f;
      changed = true;
    }
  }
  if (binding->end) {
    if (auto r = bound_end_world_point_toward(world_, state_, &*binding->end, end_ref)) {
      const LinePoint p = world_to_local_about_pivot_opt(r->point, transform, pivot);
      if (o) {
        move_elbow_end(w, false, r->side, p);
      } else {
        w[n - 1] = p;
      }
      moved = moved || length_sq(w[n - 1] - before[n - 1]) > 1e-4f;
      changed = true;
    }
  }
  if (o && !dragging) {
    // Outside a drag the moved ends are dropped again, yet the result still reports a change,
    // which makes build_polyline run insert_elbow_corners on the stored route.
    w = stored.points;
    return changed;
  }
  // Only a free path with handles and an end that really moved is re-fitted. During a drag the
  // moved ends are returned as they are, for drag_polyline to edit.
  if (o || dragging || !moved || !h || h->empty()) return changed;
  auto target_of = [&](const std::optional<BindingEnd>& end)
      -> std::pair<std::optional<core::Transform>, std::optional<core::Rect>> {
    if (!end) return {};
    const auto t = bound_target_transform(world_, state_, end->target);
    if (!t) return {};
    const auto* box = world_.get<core::BoundingBox>(end->target);
    return {t, box ? std::optional(box_under(*box, *t)) : std::nullopt};
  };
  const auto [st, sr] = target_of(binding->start);
  const auto [et, er] = target_of(binding->end);
  // The re-fit works in the world: the path goes there and its answer comes back.
  PolylineGeometry local;
  local.points = before;
  local.handles = h;
  const PolylineGeometry world_path = polyline_to_world(local, transform, pivot).geometry;
  const auto fit = refit_bound_polyline_ends(
      binding->start ? &*binding->start : nullptr, binding->end ? &*binding->end : nullptr, world_, *state_,
      world_path.points, world_path.handles, map_point(w[n - 1], transform, pivot), map_point(w[0], transform, pivot),
      st, et, sr, er);
  // Without a fit, w keeps its moved ends and h its old handles.
  if (!fit) return changed;
  w.clear();
  for (const LinePoint& p : fit->points) w.push_back(world_to_local_about_pivot_opt(p, transform, pivot));
  if (fit->handles) {
    HandleList back = *fit->handles;
    for (std::size_t i = 0; i < back.size() && i < w.size(); ++i) {
      auto to_local = [&](std::optional<LinePoint>& hd) {
        // The handle's tip is converted and the local point subtracted, since converting the bare
        // offset would also apply the translation. With a shift of 100, point 110 and offset 5,
        // the tip 115 becomes 15, the point 10, and the offset stays 5. This needs w to be filled
        // first.
        if (hd) hd = world_to_local_about_pivot_opt(fit->points[i] + *hd, transform, pivot) - w[i];
      };
      to_local(back[i].in);
      to_local(back[i].out);
    }
    h = std::move(back);
  } else {
    h.reset();
  }
  return true;
}

// The order matters: bound ends are resolved first, the drag edits that result, elbow corners are
// added, and only then are the anchor and the records taken from the same final geometry. Points
// stay in the connector's frame until the records are built.
Anchor Preparer::build_polyline(const Visit& v, const PolylineGeometry& stored, std::vector<std::uint64_t>& keys) {
  std::vector<LinePoint> w = stored.points;
  std::optional<HandleList> h = polyline_handles(stored);
  const bool o = stored.orthogonal;
  bool changed = false;
  if (!geometry_changed_.contains(v.e) && !v.label_drag) {
    changed = resolve_polyline_ends(v.e, v.transform, v.pivot, stored, w, h, v.edit.has_value());
  }
  // Remembered before an edit sets changed as well, so that corners are inserted for elbows whose
  // bindings changed and not for a drag alone.
  const bool bound_changed = changed;
  float t = 0.0f;
  if (const auto* gap = world_.get<LineGap>(v.e)) t = gap->t;
  if (v.edit) {
    const LinePoint p{v.edit->x, v.edit->y};
    const LinePoint local = v.transform ? world_to_local_about_pivot(p, v.pivot, *v.transform) : p;
    if (v.label_drag) t = polyline_nearest_fraction(stored.points, polyline_handles(stored), local);
    drag_polyline(v.edit_handle, local, o, w, h);
    // Smooth paths get fresh handles computed from the edited points, which replace those left by
    // drag_polyline.
    if (stored.auto_smooth) h = catmull_rom_handles(w);
    changed = true;
  }
  PolylineGeometry k = stored;
  if (changed) {
    if (bound_changed && o) insert_elbow_corners(w);
    k.points = std::move(w);
    k.handles = std::move(h);
    // The handles now sit in k explicitly, so automatic smoothing is switched off for this copy;
    // the stored geometry is not touched.
    k.auto_smooth = false;
  }
  Anchor a;
  if (const auto* gap = world_.get<LineGap>(v.e)) {
    a.computed = true;
    // Evaluated on k before mapping, so the anchor is local and apply_gaps applies the transform.
    a.point = polyline_geometry_point_at_fraction(k, t);
    if (std::fabs(gap->angle) > 0.001f) {
      a.angle = label_angle(polyline_geometry_point_at_fraction(k, std::min(t + 0.005f, 1.0f)) -
                            polyline_geometry_point_at_fraction(k, std::max(t - 0.005f, 0.0f)));
    }
  }
  // One polyline can produce several records, and each key must be collected so that apply_gaps
  // reaches them all.
  for (const std::uint64_t slot : build_line_records(lines_, polyline_world_render_input(k, v.transform, v.pivot))) {
    push_key(slot, keys);
  }
  return a;
}

}  // namespace tarvel::plugin_line_element::prepare_detail
