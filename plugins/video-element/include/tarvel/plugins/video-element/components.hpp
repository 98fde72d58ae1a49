#pragma once
// The video card's records: its addresses, name, length and size, and the mark of the texts
// its renderer keeps.

#include <cstdint>
#include <string>

#include "tarvel/ecs/entity.hpp"

namespace tarvel::plugin_video_element {

inline constexpr float kDefaultCardWidth = 320.0f;
inline constexpr float kDefaultCardHeight = 180.0f;

struct VideoSource {
  static constexpr const char* component_name = "tarvel_plugin_video_element::components::VideoSource";
  std::string url;  // may be empty
  std::string poster_url;
  std::string object_key;
  std::string poster_object_key;
  std::string filename;
  float width = kDefaultCardWidth;  // the box; a resize scales the Transform instead
  float height = kDefaultCardHeight;
  float duration = 0.0f;  // seconds; 0 while unknown
  friend bool operator==(const VideoSource&, const VideoSource&) = default;
};

enum class VideoChildKind : std::uint8_t { Title = 10, Duration = 11 };

struct VideoOwned {
  static constexpr const char* component_name = "tarvel_plugin_video_element::components::VideoOwned";
  ecs::Entity card;
  VideoChildKind kind = VideoChildKind::Title;
  friend bool operator==(const VideoOwned&, const VideoOwned&) = default;
};

// Entities with it stand upright and are never picked; the card itself carries its action, so
// nothing makes them today.
struct VideoHitTarget {
  static constexpr const char* component_name = "tarvel_plugin_video_element::components::VideoHitTarget";
  ecs::Entity card;
  friend bool operator==(const VideoHitTarget&, const VideoHitTarget&) = default;
};

}  // namespace tarvel::plugin_video_element
