#pragma once
// The audio card's records: its sound and size, where the player is, and the marks of the
// children its renderer keeps (texts and click areas). The application's tick writes the
// playback record while the card plays, so its progress bar follows.

#include <cstdint>
#include <string>

#include "tarvel/ecs/entity.hpp"

namespace tarvel::plugin_audio_element {

inline constexpr float kDefaultCardWidth = 300.0f;
inline constexpr float kDefaultCardHeight = 102.0f;

struct AudioSource {
  static constexpr const char* component_name = "tarvel_plugin_audio_element::components::AudioSource";
  std::string url;         // may be empty
  std::string object_key;  // empty when there is none
  std::string filename;    // the card's title; empty when not known
  float width = kDefaultCardWidth;
  float height = kDefaultCardHeight;  // the renderer keeps it in step with the title's lines
  float duration = 0.0f;              // seconds; at most 0.01 while unknown
  friend bool operator==(const AudioSource&, const AudioSource&) = default;
};

struct AudioPlayback {
  static constexpr const char* component_name = "tarvel_plugin_audio_element::components::AudioPlayback";
  float position = 0.0f;  // seconds
  bool playing = false;
  friend bool operator==(const AudioPlayback&, const AudioPlayback&) = default;
};

// What a renderer-made child of a card is.
enum class AudioChildKind : std::uint8_t { PlayArea = 0, SeekArea = 1, Title = 10, Time = 11 };

struct AudioOwned {
  static constexpr const char* component_name = "tarvel_plugin_audio_element::components::AudioOwned";
  ecs::Entity card;
  AudioChildKind kind = AudioChildKind::PlayArea;
  friend bool operator==(const AudioOwned&, const AudioOwned&) = default;
};

// Carried by the two click areas.
struct AudioHitTarget {
  static constexpr const char* component_name = "tarvel_plugin_audio_element::components::AudioHitTarget";
  ecs::Entity card;
  friend bool operator==(const AudioHitTarget&, const AudioHitTarget&) = default;
};

}  // namespace tarvel::plugin_audio_element
