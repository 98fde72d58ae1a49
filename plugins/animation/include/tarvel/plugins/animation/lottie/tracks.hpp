#pragma once
// Animatable values turned once from their JSON "k" into plain tracks, so that baking every
// frame works on floats and never touches JSON again. Malformed values degrade to zero values.

#include <optional>
#include <variant>
#include <vector>

#include "tarvel/plugins/animation/lottie/model.hpp"

namespace tarvel::plugin_animation::lottie {

struct Vec2 {
  float x = 0.0f, y = 0.0f;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};
struct Vec3 {
  float x = 0.0f, y = 0.0f, z = 0.0f;
  friend bool operator==(const Vec3&, const Vec3&) = default;
};

// Tangents are relative to their vertex; the three lists are read independently.
struct BezierPath {
  std::vector<Vec2> vertices;
  std::vector<Vec2> in_tangents;
  std::vector<Vec2> out_tangents;
  bool closed = false;
  friend bool operator==(const BezierPath&, const BezierPath&) = default;
};

// The outgoing ("o") and incoming ("i") easing handles of a keyframe.
struct KeyframeEasing {
  float out_x = 0.0f, out_y = 0.0f, in_x = 0.0f, in_y = 0.0f;
  friend bool operator==(const KeyframeEasing&, const KeyframeEasing&) = default;
};

template <class T>
struct TrackKeyframe {
  std::optional<KeyframeEasing> easing;
  float t = 0.0f;
  T value{};
  bool hold = false;
  friend bool operator==(const TrackKeyframe&, const TrackKeyframe&) = default;
};

template <class T>
struct Static {
  T value{};
  friend bool operator==(const Static&, const Static&) = default;
};
// At least one key, in file order.
template <class T>
struct Keyframes {
  std::vector<TrackKeyframe<T>> keys;
  friend bool operator==(const Keyframes&, const Keyframes&) = default;
};
template <class T>
using PropertyTrack = std::variant<Static<T>, Keyframes<T>>;

using ScalarTrack = PropertyTrack<float>;
using Vec2Track = PropertyTrack<Vec2>;
using Vec3Track = PropertyTrack<Vec3>;
using PathTrack = PropertyTrack<BezierPath>;

ScalarTrack read_scalar_track(const AnimatedProperty& property);
Vec2Track read_vec2_track(const AnimatedProperty& property);
Vec3Track read_vec3_track(const AnimatedProperty& property);
PathTrack read_path_track(const AnimatedProperty& property);
BezierPath read_bezier_path(const nlohmann::json& value);
std::optional<KeyframeEasing> read_keyframe_easing(const nlohmann::json& keyframe);

template <class T>
PropertyTrack<T> track_or_default(std::optional<PropertyTrack<T>> converted, PropertyTrack<T> fallback) {
  return converted ? std::move(*converted) : std::move(fallback);
}

}  // namespace tarvel::plugin_animation::lottie
