#pragma once
// The bounds an element read from a peer is held to. Past them one element would cover the whole
// board, and its quads lose the f32 precision the GPU rasterises them with.

#include <algorithm>
#include <cmath>

namespace tarvel::core {

// The largest |x| or |y| of an element's place or of its points.
inline constexpr float kMaxWorldCoordinate = 1.0e7f;
// The longest side of an element's box, before its scale.
inline constexpr float kMaxElementSide = 100000.0f;
// The largest |scale| per axis: a box of the longest side so scaled still ends within the coordinates.
inline constexpr float kMaxElementScale = kMaxWorldCoordinate / kMaxElementSide;

// Within ±kMaxWorldCoordinate; `fallback` when it is not finite.
inline float bounded_coordinate(float v, float fallback = 0.0f) {
  return std::isfinite(v) ? std::clamp(v, -kMaxWorldCoordinate, kMaxWorldCoordinate) : fallback;
}
// Within 1..kMaxElementSide; `fallback` when it is not finite.
inline float bounded_side(float v, float fallback) {
  return std::isfinite(v) ? std::clamp(v, 1.0f, kMaxElementSide) : fallback;
}
// Within ±kMaxElementScale; 1 when it is not finite.
inline float bounded_scale(float v) {
  return std::isfinite(v) ? std::clamp(v, -kMaxElementScale, kMaxElementScale) : 1.0f;
}

}  // namespace tarvel::core
