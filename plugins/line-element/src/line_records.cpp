/*
 * Turns connector geometry into LineRenderRecord values and keeps the renderer's record list and
 * its sequence-to-slot map in step. A polyline is first flattened into a LineRenderInput;
 * build_line_records then picks the curved, sharp or rounded builder, gives the pieces a common
 * group and queues them. Sequences are the stable identity of a record, while slots are positions
 * that shift on removal. Queueing and removing only flag a rebuild: the instance data is not
 * updated here and must be rebuilt before it is drawn.
 */
#include <algorithm>
#include <cmath>

#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line-element/line_renderer.hpp"
#include "tarvel/plugins/line-element/path_operations.hpp"
#include "tarvel/plugins/line-element/point_math.hpp"

namespace tarvel::plugin_line_element {

namespace {

// Each thread counts from 1 on its own, so numbers are unique within a thread only. Records for
// one renderer should therefore be numbered on one thread, or the slot map would mix them up.
thread_local std::uint64_t t_sequence = 1;

LinePoint lerp_point(LinePoint a, LinePoint b, float f) { return a + (b - a) * f; }

// The arrow a segment keeps of the connector's mode, and its flat ends.
ArrowMode segment_arrow(std::size_t i, std::size_t segments, ArrowMode mode) {
  // A lone segment is both first and last, so it keeps the whole mode. With three segments and
  // arrows at both ends, the pieces get kArrowStart, kArrowNone and kArrowEnd.
  if (segments == 1) return mode;
  if (i == 0) return arrow_at_start(mode) ? kArrowStart : kArrowNone;
  if (i + 1 == segments) return arrow_at_end(mode) ? kArrowEnd : kArrowNone;
  return kArrowNone;
}

std::uint8_t segment_cap(std::size_t i, std::size_t segments, bool closed) {
  if (segments == 1) return kCapBoth;
  if (closed) return kCapNeither;
  if (i == 0) return kCapStart;
  if (i + 1 == segments) return kCapEnd;
  return kCapNeither;
}

// Closure is judged from the points: more than two of them, with first and last within 0.001. The
// input's closed flag is not consulted.
bool input_closed(const LineRenderInput& in) {
  const std::size_t n = in.points.size();
  return n > 2 && distance(in.points.front().p, in.points.back().p) < 0.001f;
}

LineRenderRecord styled(LineRenderRecord r, const LineRenderInput& in) {
  r.pattern = in.pattern;
  r.arrow_style = in.arrow_style;
  return r;
}

// In a miter record p0 is the corner, but p1 and p2 hold directions, not positions. Code that
// moves or scales records must not treat them as points.
LineRenderRecord corner_record(LinePoint at, LinePoint incoming, LinePoint outgoing, const LineRenderInput& in,
                               float offset) {
  LineRenderRecord r;
  r.sequence = next_line_sequence();
  r.kind = RecordKind::miter;
  r.p0 = at;
  r.p1 = incoming;
  r.p2 = outgoing;
  r.p3 = {0.0f, 0.0f};
  r.color = in.color;
  r.thickness = in.thickness;
  r.pattern = in.pattern;
  r.pattern_offset = offset;
  r.cap_mode = kCapNeither;
  return r;
}

struct SegmentCubic {
  LinePoint p0, p1, p2, p3;
};

// Handles are offsets from their own point. A missing one is replaced by 0.33 of the chord, so
// (0,0) to (100,0) without handles gets controls at (33,0) and (67,0), which is a straight line.
// The caller must ensure that point j + 1 exists.
SegmentCubic handle_segment(const LineRenderInput& in, std::size_t j) {
  const RenderPoint& a = in.points[j];
  const RenderPoint& b = in.points[j + 1];
  const LinePoint d = (b.p - a.p) * 0.33f;
  return {a.p, a.out ? a.p + *a.out : a.p + d, b.in ? b.p + *b.in : b.p - d, b.p};
}

LinePoint unit_or(LinePoint v, LinePoint fallback) { return length_sq(v) > 1e-6f ? unit(v) : unit(fallback); }

// Needs at least two points, since the segment count is size minus one and would wrap on empty
// input; build_line_records checks this first.
void curve_path(const LineRenderInput& in, std::vector<LineRenderRecord>& out) {
  const std::size_t segments = in.points.size() - 1;
  const bool closed = input_closed(in);
  float offset = 0.0f;
  for (std::size_t j = 0; j < segments; ++j) {
    const SegmentCubic c = handle_segment(in, j);
    LineRenderRecord r;
    r.sequence = next_line_sequence();
    r.kind = RecordKind::curve;
    r.p0 = c.p0;
    r.p1 = c.p1;
    r.p2 = c.p2;
    r.p3 = c.p3;
    r.color = in.color;
    r.thickness = in.thickness;
    r.arrow = segment_arrow(j, segments, in.arrow);
    r.cap_mode = segment_cap(j, segments, closed);
    r.pattern_offset = offset;
    r.spacing = in.spacing;
    r.round_caps = in.round_caps && r.cap_mode != kCapNeither;
    out.push_back(styled(r, in));
    // Advanced after the segment is stored and before its corner is made: the segment gets the
    // distance at its start, the corner the distance at its end, and the pattern runs on across
    // both.
    offset += cubic_arc_length(c.p0, c.p1, c.p2, c.p3);
    if (j + 1 == segments && !closed) continue;
    // The modulo matters for closed paths: with three segments, the last one (j = 2) is joined to
    // segment 0.
    const SegmentCubic next = handle_segment(in, (j + 1) % segments);
    const LinePoint incoming = unit_or(c.p3 - c.p2, c.p3 - c.p0);
    const LinePoint outgoing = unit_or(next.p1 - next.p0, next.p3 - next.p0);
    // A dot product below 0.99 means a turn of more than about 8 degrees. Gentler bends get no
    // corner record.
    if (dot(incoming, outgoing) < 0.99f) out.push_back(corner_record(c.p3, incoming, outgoing, in, offset));
  }
}

void rounded_path(const LineRenderInput& in, std::vector<LineRenderRecord>& out) {
  const std::size_t segments = in.points.size() - 1;
  const bool closed = input_closed(in);
  const float r = in.corner_radius;
  auto trim_of = [&](std::size_t i) {
    // Taking at most 0.4 of a segment per end leaves at least a fifth of it when both ends are
    // trimmed. With radius 8, a segment of 100 loses 8 per corner, while one of 10 loses 4.
    const float t = std::min(r, 0.4f * distance(in.points[i].p, in.points[i + 1].p));
    return std::isnan(t) ? r : t;
  };
  float s = 0.0f;
  for (std::size_t i = 0; i < segments; ++i) {
    const LinePoint a = in.points[i].p, b = in.points[i + 1].p;
    const LinePoint u = unit(b - a);
    const float trim = trim_of(i);
    const LinePoint from = i == 0 ? a : a + u * trim;
    const LinePoint to = i + 1 == segments ? b : b - u * trim;
    LineRenderRecord piece = styled(straight_line_record(from, to, in.color, in.thickness), in);
    piece.arrow = segment_arrow(i, segments, in.arrow);
    piece.cap_mode = segment_cap(i, segments, closed);
    piece.pattern_offset = s;
    piece.round_caps = in.round_caps && piece.cap_mode != kCapNeither;
    out.push_back(piece);
    s += distance(from, to);
    if (i + 1 == segments) continue;
    const LinePoint next_u = unit(in.points[i + 2].p - b);
    const LinePoint e = to, st = b + next_u * trim_of(i + 1), c = b;
    LineRenderRecord corner;
    corner.sequence = next_line_sequence();
    corner.kind = RecordKind::curve;
    corner.p0 = e;
    // These are the cubic controls equal to a quadratic curve whose control point is the corner.
    // From (92,0) around (100,0) to (100,8) they are about (97.3,0) and (100,2.7).
    corner.p1 = e + (c - e) * (2.0f / 3.0f);
    corner.p2 = st + (c - st) * (2.0f / 3.0f);
    corner.p3 = st;
    corner.color = in.color;
    corner.thickness = in.thickness;
    corner.pattern = in.pattern;
    corner.pattern_offset = s;
    corner.cap_mode = kCapNeither;
    out.push_back(corner);
    // The curve's length is estimated from its chord, enough to carry the pattern on: a chord of
    // 11.3 counts as about 12.4.
    s += 1.1f * distance(st, e);
  }
}

}  // namespace

std::uint64_t next_line_sequence() { return t_sequence++; }

// Grows with the square root of zoom, within 60 to 300: zoom 1 gives 50, raised to 60; zoom 4
// gives 100; zoom 36 reaches 300. A negative zoom makes the root NaN and ends at 60. The ceiling
// stays well below 1024, the stride by which the line shader unpacks counts.
std::uint32_t curve_segment_count(float zoom) {
  const float root = std::sqrt(zoom);
  const float m = std::isnan(root) ? 0.5f : std::max(root, 0.5f);
  return static_cast<std::uint32_t>(std::clamp(std::floor(50.0f * m), 60.0f, 300.0f));
}

LineRenderInput polyline_render_input(const PolylineGeometry& path) {
  LineRenderInput in;
  const auto handles = polyline_handles(path);
  if (!handles) {
    for (const LinePoint& p : path.points) in.points.push_back({std::nullopt, std::nullopt, p});
  } else {
    // Points and handles are paired by index; if the lists differ in length, the surplus is
    // dropped.
    const std::size_t n = std::min(path.points.size(), handles->size());
    for (std::size_t i = 0; i < n; ++i) in.points.push_back({(*handles)[i].in, (*handles)[i].out, path.points[i]});
    in.has_handles = true;
  }
  in.color = path.color;
  in.fill = path.fill;
  in.pattern = path.pattern;
  in.arrow = path.arrow;
  in.arrow_style = path.arrow_style;
  in.thickness = path.thickness;
  in.joint_rounded = path.joint_rounded;
  in.round_caps = path.round_caps;
  in.closed = path.closed;
  in.spacing = path.dash_spacing > 0.0f ? path.dash_spacing : pattern_dash_spacing(path.pattern, path.thickness);
  in.corner_radius = 8.0f;
  return in;
}

LineRenderInput polyline_world_render_input(const PolylineGeometry& path,
                                            const std::optional<core::Transform>& transform, LinePoint pivot) {
  const WorldPolyline world = polyline_to_world(path, transform, pivot);
  LineRenderInput in = polyline_render_input(world.geometry);
  // Replaces the spacing just computed with the one from the world conversion. Zero means
  // unspecified, and the sharp builder then falls back to a multiple of the thickness.
  in.spacing = world.pattern_spacing.value_or(0.0f);
  return in;
}

LineRenderRecord straight_line_record(LinePoint start, LinePoint end, const LineColor& color, float thickness) {
  LineRenderRecord r;
  r.sequence = next_line_sequence();
  r.p0 = start;
  r.p3 = end;
  r.p1 = lerp_point(start, end, 0.33f);
  r.p2 = lerp_point(start, end, 0.66f);
  r.color = color;
  r.thickness = thickness;
  return r;
}

LineRenderRecord line_geometry_record(const LineGeometry& line) {
  LineRenderRecord r;
  if (line.is_cubic()) {
    r.sequence = next_line_sequence();
    r.kind = RecordKind::curve;
    r.p0 = line.start();
    r.p1 = *line.ctrl1;
    r.p2 = *line.ctrl2;
    r.p3 = line.end();
    r.color = line.color;
    r.thickness = line.thickness;
  } else {
    r = straight_line_record(line.start(), line.end(), line.color, line.thickness);
  }
  r.pattern = line.pattern;
  r.arrow = line.arrow;
  r.arrow_style = line.arrow_style;
  return r;
}

// Expects unit directions and returns a normal pointing back against the travel. Turning from
// (1,0) to (0,1) gives about (-0.71,-0.71): the incoming segment uses it as its end clip, the
// outgoing one uses the opposite. A zero result means nearly straight and no clip.
LinePoint joint_clip_normal(LinePoint d1, LinePoint d2) {
  const LinePoint v = d2 - d1;
  if (length_sq(v) < 1e-4f) return {0.0f, 0.0f};
  const LinePoint n = v * (1.0f / length(v));
  if (d1.first * n.second - d1.second * n.first < 0.0f) return {n.second, -n.first};
  return {-n.second, n.first};
}

std::vector<LineRenderRecord> build_sharp_polyline_records(const LineRenderInput& in) {
  std::vector<LineRenderRecord> out;
  const std::size_t n = in.points.size();
  if (n < 2) return out;
  const std::size_t segments = n - 1;
  const bool closed = input_closed(in);
  std::vector<LinePoint> start_clip(segments), end_clip(segments);
  auto joint = [&](LinePoint a, LinePoint b, LinePoint c) { return joint_clip_normal(unit(b - a), unit(c - b)); };
  for (std::size_t i = 0; i + 1 < segments; ++i) {
    const LinePoint nrm = joint(in.points[i].p, in.points[i + 1].p, in.points[i + 2].p);
    end_clip[i] = nrm;
    start_clip[i + 1] = nrm * -1.0f;
  }
  if (closed) {
    // The last point coincides with the first on a closed path, so the neighbours of the closing
    // joint are points n - 2 and 1.
    const LinePoint nrm = joint(in.points[n - 2].p, in.points[0].p, in.points[1].p);
    end_clip[segments - 1] = nrm;
    start_clip[0] = nrm * -1.0f;
  }
  const bool dashed = in.pattern == kPatternDashed, dotted = in.pattern == kPatternDotted;
  const bool fitting = (dashed || dotted) && n != 2;
  const float base = in.spacing > 0.0f ? in.spacing : (dashed ? 12.0f : 3.0f) * in.thickness;
  float run = 0.0f;
  for (std::size_t i = 0; i < segments; ++i) {
    const LinePoint a = in.points[i].p, b = in.points[i + 1].p;
    LineRenderRecord r = styled(straight_line_record(a, b, in.color, in.thickness), in);
    r.arrow = segment_arrow(i, segments, in.arrow);
    r.cap_mode = segment_cap(i, segments, closed);
    r.round_caps = in.round_caps;
    const float len = distance(a, b);
    if (fitting) {
      // Stretches the period so that a whole number fits the segment. Dashed, length 100 and
      // thickness 2: the base is 24, 100 / 24 rounds to 4, so the period is 25 and the offset
      // 6.25, which centres a dash on each end and fills the corners.
      const float k = std::max(std::round(len / base), 1.0f);
      const float l = len / k;
      if (dashed) {
        r.pattern_offset = 0.25f * l;
        r.spacing = l;
        r.start_clip = start_clip[i];
        r.end_clip = end_clip[i];
      } else {
        r.pattern_offset = 0.5f * l;
        // The negative sign marks a fitted dot period. The line fragment shader uses its magnitude
        // and leaves out the dot at the far end, where the next segment's first dot sits.
        r.spacing = -l;
      }
    } else {
      r.pattern_offset = run;
      r.spacing = in.spacing;
      if (!dotted) {
        r.start_clip = start_clip[i];
        r.end_clip = end_clip[i];
      }
    }
    run += len;
    out.push_back(r);
  }
  return out;
}

// Handles take precedence over rounded joints, and two points always go to the sharp builder
// unless they have handles. The returned slots are valid until a record is removed, so keep
// sequences for longer use.
std::vector<std::uint64_t> build_line_records(LineRenderer& renderer, LineRenderInput input) {
  std::vector<std::uint64_t> slots;
  const std::size_t n = input.points.size();
  if (n < 2) return slots;
  std::vector<LineRenderRecord> records;
  if (input.has_handles) {
    curve_path(input, records);
  } else if (n == 2 || !input.joint_rounded) {
    records = build_sharp_polyline_records(input);
  } else {
    rounded_path(input, records);
  }
  if (records.size() >= 2) {
    const std::uint64_t group = next_line_sequence();
    for (auto& r : records) {
      r.group_present = 1;
      r.group = group;
    }
  }
  slots.reserve(records.size());
  for (const auto& r : records) slots.push_back(queue_line_record(renderer, r));
  return slots;
}

// The sequence must be new to this renderer: a repeated one would redirect the map entry and leave
// the older record unreachable by sequence.
std::uint64_t queue_line_record(LineRenderer& renderer, const LineRenderRecord& record) {
  const std::uint64_t slot = renderer.records.size();
  renderer.records.push_back(record);
  renderer.slots[record.sequence] = slot;
  renderer.full_rebuild = true;
  renderer.changed_slots.push_back(slot);
  return slot;
}

// Removes a single record; others in its group stay. Later records move down one slot, so their
// map entries are rewritten: removing slot 2 of 5 renumbers the former slots 3 and 4.
void remove_line_records(LineRenderer& renderer, std::uint64_t sequence) {
  const auto it = renderer.slots.find(sequence);
  if (it == renderer.slots.end() || it->second >= renderer.records.size()) return;
  const std::uint64_t slot = it->second;
  renderer.slots.erase(renderer.records[slot].sequence);
  renderer.records.erase(renderer.records.begin() + static_cast<std::ptrdiff_t>(slot));
  for (std::uint64_t k = slot; k < renderer.records.size(); ++k) renderer.slots[renderer.records[k].sequence] = k;
  renderer.full_rebuild = true;
  // The noted slots refer to positions before the shift, so they are dropped and the full rebuild
  // covers them.
  renderer.changed_slots.clear();
}

// Pipelines and buffers are kept. The sequence counter is not rewound, so earlier numbers do not
// come back for new records on that thread.
void reset_line_renderer_state(LineRenderer& renderer) {
  renderer.records.clear();
  renderer.slots.clear();
  renderer.instance_index.clear();
  renderer.instance_counts.clear();
  renderer.arrow_ranges.clear();
  renderer.instances.clear();
  renderer.arrows.clear();
  renderer.changed_slots.clear();
  renderer.full_rebuild = false;
}

}  // namespace tarvel::plugin_line_element
