#pragma once
// Tracks evaluated at a time in composition frames, with cubic-Bézier easing between keys, and
// the affine transforms of Lottie transforms. Pure; all arithmetic in single precision.

#include "tarvel/plugins/animation/lottie/layers.hpp"

namespace tarvel::plugin_animation::renderer_sdf {

using lottie::BezierPath;
using lottie::Vec2;
using lottie::Vec3;

// (m0, m1, m2, m3, tx, ty): (x, y) → (m0·x + m2·y + tx, m1·x + m3·y + ty).
struct Affine {
  float m0 = 1.0f, m1 = 0.0f, m2 = 0.0f, m3 = 1.0f, tx = 0.0f, ty = 0.0f;
  friend bool operator==(const Affine&, const Affine&) = default;
};

float eval_scalar(const lottie::ScalarTrack& track, float t);
Vec2 eval_vec2(const lottie::Vec2Track& track, float t);
Vec3 eval_color3(const lottie::Vec3Track& track, float t);
BezierPath eval_path_property(const lottie::PathTrack& track, float t);
float ease(const lottie::KeyframeEasing& curve, float u);

Affine lottie_transform_matrix(const lottie::ParsedLayer& layer, float t);
Affine lottie_transform_matrix(const lottie::GroupTransform& transform, float t);
// A·B: B first, then A.
Affine affine_mul(const Affine& a, const Affine& b);
Vec2 affine_apply(const Affine& m, Vec2 p);

}  // namespace tarvel::plugin_animation::renderer_sdf
