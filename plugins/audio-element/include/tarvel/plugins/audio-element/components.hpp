#pragma once
// The audio element's playback records: the length of its sound, and where the player is.
// The application's tick writes them while the element plays, so its progress bar follows.

namespace tarvel::plugin_audio_element {

struct AudioSource {
  float duration = 0.0f;  // seconds; at most 0.01 while unknown
};

struct AudioPlayback {
  float position = 0.0f;  // seconds
  bool playing = false;
};

}  // namespace tarvel::plugin_audio_element
