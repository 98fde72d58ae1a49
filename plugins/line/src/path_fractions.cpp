/*
 * Finds where along a path a point lies, as a fraction from 0 to 1. Segments are weighted by their
 * straight chord, curved ones included.
 */
#include "tarvel/plugins/line/path_fractions.hpp"

#include <algorithm>
#include <limits>

#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line-element/point_math.hpp"

namespace tarvel::plugin_line {

using namespace plugin_line_element;

float segment_projection_t(LinePoint a, LinePoint b, LinePoint q) {
  const LinePoint d = b - a;
  const float len2 = dot(d, d);
  // A segment this short has no usable direction, so its middle is returned instead of dividing by
  // almost zero.
  if (len2 < 0.0001f) return 0.5f;
  return std::clamp(dot(q - a, d) / len2, 0.0f, 1.0f);
}

float project_onto_line(const PolylineGeometry& path, LinePoint q) {
  const auto& p = path.points;
  if (p.size() < 2) return 0.5f;
  float sum = 0.0f;
  for (std::size_t i = 0; i + 1 < p.size(); ++i) sum += distance(p[i], p[i + 1]);
  if (sum < 0.0001f) return 0.5f;
  const auto handles = polyline_handles(path);
  float best = std::numeric_limits<float>::max(), result = 0.0f, acc = 0.0f;
  // The nearest segment wins, and the chords before it are added to its own share. For (0,0),
  // (30,0), (30,10) and the point (30,5) this is (30 + 0.5 * 10) / 40 = 0.875. Curved segments are
  // tried at 17 evenly spaced parameters, so their result moves in steps.
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    const float chord = distance(p[i], p[i + 1]);
    float s = 0.0f;
    LinePoint at{};
    if (const auto c = segment_cubic(p, handles, i)) {
      float nearest = std::numeric_limits<float>::max();
      for (int k = 0; k <= 16; ++k) {
        const float t = static_cast<float>(k) * 0.0625f;
        const LinePoint b = cubic_bezier_point(t, c->p0, c->c1, c->c2, c->p1);
        if (const float d2 = length_sq(b - q); d2 < nearest) {
          nearest = d2;
          s = t;
          at = b;
        }
      }
    } else {
      s = segment_projection_t(p[i], p[i + 1], q);
      at = p[i] + (p[i + 1] - p[i]) * s;
    }
    if (const float d2 = length_sq(q - at); d2 < best) {
      best = d2;
      result = acc + s * chord;
    }
    acc += chord;
  }
  return result / sum;
}

// Appends one sample at i / n; n must not be zero.
void bezier_sample(int n, LinePoint p0, LinePoint c1, LinePoint c2, LinePoint p1, int i, std::vector<LinePoint>& list) {
  list.push_back(cubic_bezier_point(static_cast<float>(i) / static_cast<float>(n), p0, c1, c2, p1));
}

}  // namespace tarvel::plugin_line
