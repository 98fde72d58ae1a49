#include "tarvel/plugins/line-element/segment_rect.hpp"

#include <cmath>

namespace tarvel::plugin_line_element {

namespace {

// Narrows [entry, exit] to the slab [lo, hi] of one axis; false when the segment misses it.
bool clip_axis(float a, float b, float lo, float hi, float& entry, float& exit) {
  if (std::fabs(b - a) < 1e-6f) return a >= lo && a <= hi;
  const float t1 = (lo - a) / (b - a), t2 = (hi - a) / (b - a);
  entry = std::fmax(entry, std::fmin(t1, t2));
  exit = std::fmin(exit, std::fmax(t1, t2));
  return entry <= exit;
}

}  // namespace

// Reaching the interior only at the far end does not count.
bool segment_hits_rect_interior(LinePoint a, LinePoint b, const core::Rect& rect) {
  const float min_x = rect.min_x + 0.5f, max_x = rect.max_x - 0.5f;
  const float min_y = rect.min_y + 0.5f, max_y = rect.max_y - 0.5f;
  if (min_x >= max_x || min_y >= max_y) return false;
  float entry = 0.0f, exit = 1.0f;
  if (!clip_axis(a.first, b.first, min_x, max_x, entry, exit)) return false;
  if (!clip_axis(a.second, b.second, min_y, max_y, entry, exit)) return false;
  return entry < 0.999f;
}

}  // namespace tarvel::plugin_line_element
