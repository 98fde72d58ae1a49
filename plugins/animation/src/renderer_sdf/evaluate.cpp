/*
 * Computes the value of animated properties at a given time and builds 2D transforms from them.
 * The public eval functions share one template, which returns a static value directly or finds the
 * surrounding keyframes, bends the progress with ease and blends through the interpolate overload
 * for the value type. transform_of combines four such values into a matrix, and affine_mul and
 * affine_apply chain and use the results. No state is kept between calls.
 */
#include "tarvel/plugins/animation/renderer_sdf/evaluate.hpp"

#include <algorithm>
#include <cmath>

namespace tarvel::plugin_animation::renderer_sdf {
namespace {

using lottie::Keyframes;
using lottie::PropertyTrack;
using lottie::Static;

float lerp(float a, float b, float u) { return a + (b - a) * u; }

// Unlike lerp, this gives exactly b at u = 1 for finite inputs. From 1e8 to 1, lerp ends at 0
// because b - a rounds to -1e8, while mix ends at 1.
float mix(float a, float b, float u) { return b * u + a * (1.0f - u); }

Vec2 mix(Vec2 a, Vec2 b, float u) { return {mix(a.x, b.x, u), mix(a.y, b.y, u)}; }

float interpolate(float a, float b, float u) { return lerp(a, b, u); }
Vec2 interpolate(Vec2 a, Vec2 b, float u) { return mix(a, b, u); }
Vec3 interpolate(Vec3 a, Vec3 b, float u) { return {lerp(a.x, b.x, u), lerp(a.y, b.y, u), lerp(a.z, b.z, u)}; }

Vec2 entry_or_zero(const std::vector<Vec2>& list, std::size_t i) { return i < list.size() ? list[i] : Vec2{}; }

// Only vertices present in both shapes are blended, so the longer shape loses its tail between
// keys. Missing tangents count as zero, and closed comes from the earlier key.
BezierPath interpolate(const BezierPath& a, const BezierPath& b, float u) {
  const std::size_t n = std::min(a.vertices.size(), b.vertices.size());
  BezierPath out;
  out.closed = a.closed;
  out.vertices.reserve(n);
  out.in_tangents.reserve(n);
  out.out_tangents.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    out.vertices.push_back(mix(a.vertices[i], b.vertices[i], u));
    out.in_tangents.push_back(mix(entry_or_zero(a.in_tangents, i), entry_or_zero(b.in_tangents, i), u));
    out.out_tangents.push_back(mix(entry_or_zero(a.out_tangents, i), entry_or_zero(b.out_tangents, i), u));
  }
  return out;
}

// Keys must be sorted by time. Times outside the range hold the first or last value, and an empty
// list gives T{}.
template <class T>
T evaluate(const PropertyTrack<T>& track, float t) {
  if (const auto* s = std::get_if<Static<T>>(&track)) return s->value;
  const auto& keys = std::get<Keyframes<T>>(track).keys;
  if (keys.empty()) return T{};
  if (t <= keys.front().t) return keys.front().value;
  if (t >= keys.back().t) return keys.back().value;
  for (std::size_t k = 0; k + 1 < keys.size(); ++k) {
    const auto& a = keys[k];
    const auto& b = keys[k + 1];
    // The interval excludes its end, so two keys at the same time never match as a pair and the
    // division below cannot be by zero.
    if (!(a.t <= t && t < b.t)) continue;
    // A hold key keeps its value until the next key.
    if (a.hold) return a.value;
    float u = (t - a.t) / (b.t - a.t);
    if (a.easing) u = ease(*a.easing, u);
    return interpolate(a.value, b.value, u);
  }
  // Reached when t is NaN, since every comparison above is then false.
  return keys.front().value;
}

// Scale is in percent and rotation in degrees. The translation is chosen so that the anchor lands
// on the position. With scale 200, rotation 90, anchor (1, 0) and position (10, 10), the matrix
// part sends the anchor to (0, 2), so the translation is (10, 8).
template <class Tracks>
Affine transform_of(const Tracks& tr, float t) {
  const Vec2 a = eval_vec2(tr.anchor, t);
  const Vec2 p = eval_vec2(tr.position, t);
  const Vec2 s = eval_vec2(tr.scale, t);
  const float theta = eval_scalar(tr.rotation, t) * 0.017453292f;
  const float sx = s.x / 100.0f;
  const float sy = s.y / 100.0f;
  const float c = std::cos(theta);
  const float sn = std::sin(theta);
  Affine m;
  m.m0 = sx * c;
  m.m1 = sx * sn;
  m.m2 = -sy * sn;
  m.m3 = sy * c;
  m.tx = p.x - (m.m0 * a.x + m.m2 * a.y);
  m.ty = p.y - (m.m1 * a.x + m.m3 * a.y);
  return m;
}

}  // namespace

float eval_scalar(const lottie::ScalarTrack& track, float t) { return evaluate(track, t); }
Vec2 eval_vec2(const lottie::Vec2Track& track, float t) { return evaluate(track, t); }
Vec3 eval_color3(const lottie::Vec3Track& track, float t) { return evaluate(track, t); }
BezierPath eval_path_property(const lottie::PathTrack& track, float t) { return evaluate(track, t); }

// Finds the curve parameter s whose x equals u by Newton's method, then returns y at s. With
// handles (0.5, 0) and (0.5, 0.8), u = 0.5 is solved at once by s = 0.5 and gives 0.425. The
// result may leave 0 to 1 if the handles' y values do.
float ease(const lottie::KeyframeEasing& curve, float u) {
  if (u <= 0.0f) return 0.0f;
  if (u >= 1.0f) return 1.0f;
  const float x1 = curve.out_x, y1 = curve.out_y, x2 = curve.in_x, y2 = curve.in_y;
  float s = u;
  for (int i = 0; i < 8; ++i) {
    const float r = 1.0f - s;
    const float e = 3.0f * r * r * s * x1 + 3.0f * r * s * s * x2 + s * s * s - u;
    if (std::fabs(e) < 1e-6f) break;
    const float d = 3.0f * r * r * x1 + 6.0f * r * s * (x2 - x1) + 3.0f * s * s * (1.0f - x2);
    // A nearly flat slope would make the step e / d explode, so the current s is kept.
    if (std::fabs(d) < 1e-6f) break;
    s = std::clamp(s - e / d, 0.0f, 1.0f);
  }
  const float r = 1.0f - s;
  return 3.0f * r * r * s * y1 + 3.0f * r * s * s * y2 + s * s * s;
}

Affine lottie_transform_matrix(const lottie::ParsedLayer& layer, float t) { return transform_of(layer, t); }
Affine lottie_transform_matrix(const lottie::GroupTransform& transform, float t) { return transform_of(transform, t); }

// The result applies b first, then a. If a moves by 10 in x and b doubles, x = 1 becomes 12;
// swapped, it would become 22.
Affine affine_mul(const Affine& a, const Affine& b) {
  return {a.m0 * b.m0 + a.m2 * b.m1, a.m1 * b.m0 + a.m3 * b.m1, a.m0 * b.m2 + a.m2 * b.m3,
          a.m1 * b.m2 + a.m3 * b.m3, a.m0 * b.tx + a.m2 * b.ty + a.tx, a.m1 * b.tx + a.m3 * b.ty + a.ty};
}

Vec2 affine_apply(const Affine& m, Vec2 p) { return {m.m0 * p.x + m.m2 * p.y + m.tx, m.m1 * p.x + m.m3 * p.y + m.ty}; }

}  // namespace tarvel::plugin_animation::renderer_sdf
