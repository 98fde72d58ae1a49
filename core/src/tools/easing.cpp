/*
 * Cubic easing of a progress value, and the mapping of a world point into a transform's local
 * space.
 */
#include "tarvel/core/tools/easing.hpp"

#include <cmath>

namespace tarvel::core {

float ease_cubic(EaseKind kind, float t) {
  if (t < 0.0f) t = 0.0f;
  if (t > 1.0f) t = 1.0f;
  switch (kind) {
    case EaseKind::linear:
      return t;
    case EaseKind::cubic_in:
      return t * t * t;
    case EaseKind::cubic_out: {
      const float u = 1.0f - t;
      return 1.0f - u * u * u;
    }
    case EaseKind::cubic_in_out: {
      if (t < 0.5f) return 4.0f * t * t * t;
      // Mirrors the first half: t = 0.75 gives u = 0.5 and 1 - 0.125 / 2 = 0.9375, while t = 0.25
      // gives 0.0625.
      const float u = 2.0f - 2.0f * t;
      return 1.0f - u * u * u / 2.0f;
    }
  }
  return t;
}

Vec2 transform_point_world_to_local(const Transform& t, Vec2 p) {
  const float c = std::cos(t.rotation);
  const float s = std::sin(t.rotation);
  // Columns (sx c, sx s) and (-sy s, sy c); determinant sx sy.
  const float a = t.scale_x * c;
  const float b = t.scale_x * s;
  const float cc = -t.scale_y * s;
  const float d = t.scale_y * c;
  const float det = t.scale_x * t.scale_y;
  // Translation is undone first, as it was applied last; the inverse matrix then undoes rotation
  // and scale.
  const float px = p.x - t.x;
  const float py = p.y - t.y;
  return Vec2{(d * px - cc * py) / det, (-b * px + a * py) / det};
}

}  // namespace tarvel::core
