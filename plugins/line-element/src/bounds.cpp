/*
 * Builds padded axis-aligned boxes for lines and polylines in local space and maps points between
 * local and world space about a pivot. An Extent starts at one path point and widens as curve
 * extremes, miter tips and arrow heads are added; stroke padding comes last, in grown. Curves are
 * measured at their turning points rather than by sampling. For an unparented element the pivot is
 * the box centre, so changing the box also changes how a rotated element maps to the world.
 */
#include "tarvel/plugins/line-element/bounds.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/plugins/line-element/point_math.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/curve.hpp"

namespace tarvel::plugin_line_element {

namespace {

// Pads by half the stroke plus half a unit: thickness 4 gives 2.5 on each side.
core::BoundingBox grown(const Extent& e, float thickness) {
  const float g = thickness * 0.5f + 0.5f;
  return {e.min_x - g, e.min_y - g, e.max_x + g, e.max_y + g};
}

// Points out of the path at the tip. A control point lying on the tip gives no usable direction,
// so the far end of the line stands in; if the result is still near zero, add_arrow_head_extent
// adds nothing.
LinePoint arrow_direction(LinePoint tip, LinePoint reference, LinePoint fallback_from) {
  LinePoint d = unit(tip - reference);
  if (length_sq(d) < 0.001f) d = unit(tip - fallback_from);
  return d;
}

}  // namespace

// fmin and fmax return the other operand when one is NaN, so a NaN coordinate leaves the extent as
// it was.
void Extent::add(LinePoint p) {
  min_x = std::fmin(min_x, p.first);
  max_x = std::fmax(max_x, p.first);
  min_y = std::fmin(min_y, p.second);
  max_y = std::fmax(max_y, p.second);
}

void Extent::add(const Extent& o) {
  min_x = std::fmin(min_x, o.min_x);
  max_x = std::fmax(max_x, o.max_x);
  min_y = std::fmin(min_y, o.min_y);
  max_y = std::fmax(max_y, o.max_y);
}

float cubic_axis_value(float t, float p0, float p1, float p2, float p3) {
  const float u = 1.0f - t;
  return u * u * u * p0 + 3.0f * u * u * t * p1 + 3.0f * u * t * t * p2 + t * t * t * p3;
}

// Solves a*t*t + b*t + c = 0, a third of the derivative on one axis. Values 0, 10, 10, 0 give a =
// 0, b = -20, c = 10, so the linear branch yields t = 0.5, where the curve reaches 7.5.
std::vector<float> cubic_axis_extrema(float p0, float p1, float p2, float p3) {
  std::vector<float> out;
  const float a = 3.0f * p1 - p0 - 3.0f * p2 + p3;
  const float b = 2.0f * (p0 - 2.0f * p1 + p2);
  const float c = p1 - p0;
  auto keep = [&](float t) {
    // Roots at or beyond the ends are dropped because cubic_bounds adds both end points itself.
    if (t > 0.0f && t < 1.0f) out.push_back(t);
  };
  if (std::fabs(a) < 1e-10f) {
    if (std::fabs(b) > 1e-10f) keep(-c / b);
    return out;
  }
  const float disc = b * b - 4.0f * a * c;
  // Without a real root the axis runs one way from end to end, so the end points already bound it.
  if (disc < 0.0f) return out;
  const float s = std::sqrt(disc);
  keep((s - b) / (2.0f * a));
  keep((-b - s) / (2.0f * a));
  return out;
}

Extent cubic_bounds(LinePoint p0, LinePoint c1, LinePoint c2, LinePoint p1) {
  Extent e = Extent::of(p0);
  e.add(p1);
  for (float t : cubic_axis_extrema(p0.first, c1.first, c2.first, p1.first)) {
    const float x = cubic_axis_value(t, p0.first, c1.first, c2.first, p1.first);
    e.min_x = std::fmin(e.min_x, x);
    e.max_x = std::fmax(e.max_x, x);
  }
  for (float t : cubic_axis_extrema(p0.second, c1.second, c2.second, p1.second)) {
    const float y = cubic_axis_value(t, p0.second, c1.second, c2.second, p1.second);
    e.min_y = std::fmin(e.min_y, y);
    e.max_y = std::fmax(e.max_y, y);
  }
  return e;
}

// Expects d at unit length, pointing out of the path. For thickness 2, tip (100, 0) and d (1, 0),
// the head's base lies at x = 86 with corners at y = -11 and 11, and the front reaches x = 108.
void add_arrow_head_extent(Extent& extent, LinePoint tip, LinePoint d, float thickness) {
  if (length_sq(d) < 0.001f) return;
  const float head = 4.0f * thickness + 6.0f;
  const float half_width = 2.5f * thickness + 6.0f;
  const LinePoint base = tip - d * head;
  const LinePoint n{-d.second, d.first};
  extent.add(tip);
  extent.add(tip + d * (thickness + 6.0f));
  extent.add(base - n * half_width);
  extent.add(base + n * half_width);
}

// Adds the outer miter tip of a sharp corner. The sign s picks the normals on the outside of the
// turn, and m is their bisector. Going right and then up with half = 2 gives cosine 0.707 and
// miter 2.83, so the tip is current + (2, -2).
void add_joint_extent(Extent& extent, float half, LinePoint previous, LinePoint current, LinePoint next) {
  const LinePoint d1 = unit(current - previous), d2 = unit(next - current);
  if (length_sq(d1) < 1e-6f || length_sq(d2) < 1e-6f) return;
  const float cross = d1.first * d2.second - d1.second * d2.first;
  // A straight continuation and an exact reversal both have a cross product near 0 and get no tip.
  if (std::fabs(cross) <= 0.001f) return;
  const float s = cross > 0.0f ? -1.0f : 1.0f;
  const LinePoint m = unit({s * -(d1.second + d2.second), s * (d1.first + d2.first)});
  if (length_sq(m) < 1e-6f) return;
  // The floor keeps the division finite; the cap of five half-widths takes over once the cosine
  // drops below 0.2.
  const float cosine = std::fmax(std::fabs(s * -d1.second * m.first + s * d1.first * m.second), 0.1f);
  const float miter = std::fmin(half / cosine, half * 5.0f);
  extent.add(current + m * miter);
}

core::BoundingBox line_geometry_bounds(const LineGeometry& line) {
  const LinePoint start = line.start(), end = line.end();
  Extent e = line.is_cubic() ? cubic_bounds(start, *line.ctrl1, *line.ctrl2, end) : Extent::of(start);
  e.add(end);
  if (arrow_at_start(line.arrow)) {
    add_arrow_head_extent(e, start, arrow_direction(start, line.ctrl1.value_or(end), end), line.thickness);
  }
  if (arrow_at_end(line.arrow)) {
    add_arrow_head_extent(e, end, arrow_direction(end, line.ctrl2.value_or(start), start), line.thickness);
  }
  return grown(e, line.thickness);
}

core::BoundingBox polyline_bounds(const PolylineGeometry& path) {
  const auto& p = path.points;
  const std::size_t n = p.size();
  if (n == 0) return {0, 0, 0, 0};
  const auto handles = polyline_handles(path);
  Extent e = Extent::of(p[0]);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (const auto c = segment_cubic(p, handles, i)) {
      e.add(cubic_bounds(c->p0, c->c1, c->c2, c->p1));
    } else {
      e.add(p[i]);
      e.add(p[i + 1]);
    }
  }
  // The loop above ends at the last point, so the closing segment is added here. It is a curve if
  // the last point has an out handle and the first an in handle.
  if (path.closed && n >= 3) {
    const bool curve = handles && handles->size() >= n && (*handles)[n - 1].out && !handles->empty() &&
                       (*handles)[0].in;
    if (curve) {
      e.add(cubic_bounds(p[n - 1], p[n - 1] + *(*handles)[n - 1].out, p[0] + *(*handles)[0].in, p[0]));
    } else {
      e.add(p[n - 1]);
      e.add(p[0]);
    }
  }
  // Miter tips matter just for square corners, so a handle list, rounded joints or round caps turn
  // them off.
  const bool sharp = !handles && n >= 3 && (path.pattern == kPatternSolid || path.pattern == kPatternDashed) &&
                     !path.joint_rounded && !path.round_caps;
  if (sharp) {
    const float half = path.thickness * 0.5f;
    for (std::size_t j = 1; j + 1 < n; ++j) add_joint_extent(e, half, p[j - 1], p[j], p[j + 1]);
    if (path.closed) add_joint_extent(e, half, p[n - 1], p[0], p[1]);
  }
  if (n >= 2) {
    if (arrow_at_start(path.arrow)) {
      const bool has_out = handles && !handles->empty() && (*handles)[0].out;
      // The out handle is an offset from the point into the path, so its negation points outward
      // like the arrow.
      LinePoint d = unit(has_out ? LinePoint{0, 0} - *(*handles)[0].out : p[0] - p[1]);
      if (length_sq(d) < 0.001f) d = unit(p[0] - p[n - 1]);
      add_arrow_head_extent(e, p[0], d, path.thickness);
    }
    if (arrow_at_end(path.arrow)) {
      const bool has_in = handles && handles->size() >= n && (*handles)[n - 1].in;
      LinePoint d = unit(has_in ? LinePoint{0, 0} - *(*handles)[n - 1].in : p[n - 1] - p[n - 2]);
      if (length_sq(d) < 0.001f) d = unit(p[n - 1] - p[0]);
      add_arrow_head_extent(e, p[n - 1], d, path.thickness);
    }
  }
  return grown(e, path.thickness);
}

// Scales and rotates about the pivot, then adds the scaled pivot and the translation. Without
// rotation the pivot cancels out. With scale 1, no translation, pivot (10, 0) and a quarter turn,
// (12, 0) maps to (10, 2).
LinePoint transform_point_about_pivot(LinePoint p, LinePoint pivot, const core::Transform& t) {
  const float qx = (p.first - pivot.first) * t.scale_x, qy = (p.second - pivot.second) * t.scale_y;
  const float c = std::cos(t.rotation), s = std::sin(t.rotation);
  return {qx * c - qy * s + pivot.first * t.scale_x + t.x, qx * s + qy * c + pivot.second * t.scale_y + t.y};
}

LinePoint world_to_local_about_pivot(LinePoint w, LinePoint pivot, const core::Transform& t) {
  return world_to_local_about_pivot(w, pivot, t, std::cos(t.rotation), std::sin(t.rotation));
}

// Parented entities turn about their local origin, others about the centre of their box.
LinePoint transform_pivot(const core::World& world, ecs::Entity e, const core::BoundingBox& b) {
  if (world.has<core::Parent>(e)) return {0.0f, 0.0f};
  return bounds_center(b);
}

LinePoint bounds_center(const core::BoundingBox& b) { return {(b.min_x + b.max_x) * 0.5f, (b.min_y + b.max_y) * 0.5f}; }

}  // namespace tarvel::plugin_line_element
