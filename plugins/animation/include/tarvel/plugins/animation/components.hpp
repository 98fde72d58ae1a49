#pragma once
// An animation element: a square box that plays a Lottie file from the asset server, under the
// component key "animation". The box is centred on the Transform's position.

#include <cstdint>
#include <optional>
#include <string>

namespace tarvel::plugin_animation {

struct Animation {
  static constexpr const char* component_name = "tarvel_plugin_animation::Animation";
  std::string file_path;
  float start_frame = 0.0f;  // where the clock of a newly seen element starts
  float speed = 1.0f;
  float target_fps = 60.0f;
  bool playing = true;
  bool looping = true;
  friend bool operator==(const Animation&, const Animation&) = default;
};

// Carried through replacements of the element; nothing fills it yet.
struct AnimationLinks {
  static constexpr const char* component_name = "tarvel_plugin_animation::AnimationLinks";
  std::optional<std::uint64_t> link_target;
  friend bool operator==(const AnimationLinks&, const AnimationLinks&) = default;
};

}  // namespace tarvel::plugin_animation
