/*
 * The helpers build on one another: distance and unit go through length, length through length_sq,
 * and that through dot, so a change to dot reaches them all.
 */
#pragma once
// Vector arithmetic on local points, f32 throughout.

#include <cmath>
#include <numbers>

#include "tarvel/plugins/line-element/components.hpp"

namespace tarvel::plugin_line_element {

inline constexpr float kPi = std::numbers::pi_v<float>;
inline constexpr float kHalfPi = kPi / 2;

inline LinePoint operator+(LinePoint a, LinePoint b) { return {a.first + b.first, a.second + b.second}; }
inline LinePoint operator-(LinePoint a, LinePoint b) { return {a.first - b.first, a.second - b.second}; }
inline LinePoint operator*(LinePoint a, float s) { return {a.first * s, a.second * s}; }
inline float dot(LinePoint a, LinePoint b) { return a.first * b.first + a.second * b.second; }
inline float length_sq(LinePoint a) { return dot(a, a); }
inline float length(LinePoint a) { return std::sqrt(length_sq(a)); }
inline float distance(LinePoint a, LinePoint b) { return length(a - b); }
inline LinePoint midpoint(LinePoint a, LinePoint b) { return {(a.first + b.first) * 0.5f, (a.second + b.second) * 0.5f}; }
// v divided by its length; (0, 0) when the reciprocal is not a positive finite number.
inline LinePoint unit(LinePoint v) {
  // A zero vector gives infinity here and is caught below; (3, 4) gives 0.2 and the result (0.6,
  // 0.8).
  const float inv = 1.0f / length(v);
  // The negated comparison also catches NaN, which `inv <= 0.0f` would let through; an infinite
  // length gives 0 and is rejected too.
  if (!(inv > 0.0f) || !std::isfinite(inv)) return {0.0f, 0.0f};
  return v * inv;
}

}  // namespace tarvel::plugin_line_element
