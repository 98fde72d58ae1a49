/*
 * Arithmetic on axis-aligned rectangles held as min and max corners: centre and size, bounds after
 * scaling, moving or rotating, an overlap test and merging. The functions keep no state. Where a
 * scale can be negative, the scaled edges are sorted again before use, since a mirrored axis swaps
 * them.
 */
#include "tarvel/core/spatial/rect.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tarvel::core {

Vec2 bounds_center(const Rect& r) { return {(r.min_x + r.max_x) / 2.0f, (r.min_y + r.max_y) / 2.0f}; }

Vec2 bounds_size(const Rect& r) { return {r.max_x - r.min_x, r.max_y - r.min_y}; }

// A negative scale swaps the edges: x from 1 to 3 with sx -2 and dx 10 gives -2 and -6, which sort
// and move to 4 and 8.
Rect bounds_scale_translate(const Rect& r, float dx, float dy, float sx, float sy) {
  const float x0 = r.min_x * sx;
  const float x1 = r.max_x * sx;
  const float y0 = r.min_y * sy;
  const float y1 = r.max_y * sy;
  return {std::min(x0, x1) + dx, std::min(y0, y1) + dy, std::max(x0, x1) + dx, std::max(y0, y1) + dy};
}

Rect transformed_rect_bounds(const Rect& local, float x, float y, float sx, float sy, float rotation) {
  const float lo_x = std::min(local.min_x * sx, local.max_x * sx);
  const float hi_x = std::max(local.min_x * sx, local.max_x * sx);
  const float lo_y = std::min(local.min_y * sy, local.max_y * sy);
  const float hi_y = std::max(local.min_y * sy, local.max_y * sy);
  // Written so that a NaN rotation takes the rotated path.
  if (std::fabs(rotation) < 0.001f) return {lo_x + x, lo_y + y, hi_x + x, hi_y + y};

  // The box turns about its own scaled centre, not the local origin. A box from (0, 0) to (2, 1)
  // turned a quarter has half sizes 1 and 0.5 and centre (1, 0.5), so the bounds become x 0.5 to
  // 1.5 and y -0.5 to 1.5.
  const float hw = (hi_x - lo_x) * 0.5f;
  const float hh = (hi_y - lo_y) * 0.5f;
  const float cx = x + (lo_x + hi_x) * 0.5f;
  const float cy = y + (lo_y + hi_y) * 0.5f;
  const float c = std::cos(rotation);
  const float s = std::sin(rotation);
  const std::array<Vec2, 4> corners{{{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}}};
  // Starts inverted at the float limits, so that finite corners pull the sides in to their own
  // extremes.
  Rect out{3.4028235e38f, 3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
  for (const auto& d : corners) {
    const float wx = c * d.x - s * d.y + cx;
    const float wy = s * d.x + c * d.y + cy;
    out.min_x = std::min(out.min_x, wx);
    out.min_y = std::min(out.min_y, wy);
    out.max_x = std::max(out.max_x, wx);
    out.max_y = std::max(out.max_y, wy);
  }
  return out;
}

// The comparisons are strict: rectangles that only share an edge do not overlap, and a NaN side
// gives false.
bool rects_overlap(const Rect& a, const Rect& b) {
  return b.max_x > a.min_x && a.max_x > b.min_x && b.max_y > a.min_y && a.max_y > b.min_y;
}

bool rect_has_nan(const Rect& r) {
  return std::isnan(r.min_x) || std::isnan(r.min_y) || std::isnan(r.max_x) || std::isnan(r.max_y);
}

// fmin/fmax drop a NaN side, so one broken rectangle cannot poison the bounds
// of everything it is merged into.
Rect rect_union(const Rect& a, const Rect& b) {
  return {std::fmin(a.min_x, b.min_x), std::fmin(a.min_y, b.min_y), std::fmax(a.max_x, b.max_x),
          std::fmax(a.max_y, b.max_y)};
}

}  // namespace tarvel::core
