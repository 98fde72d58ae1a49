#pragma once
// One audio element's sound at a time, from its encoded file bytes, on the default output; and
// the shared timer's alarm tone. Everything but the tone belongs to the main thread.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

namespace tarvel::desktop::media {

struct AudioStatus {
  std::uint64_t entity = 0;
  float position = 0.0f;  // seconds
  float duration = 0.0f;  // seconds
  bool playing = false;
  friend bool operator==(const AudioStatus&, const AudioStatus&) = default;
};

// Why a sound did not start (the one playing before goes on).
enum class AudioStartFailure : std::uint8_t { NoOutputDevice, Undecodable };

// Replaces any playing sound; a duration of 0 or less is measured from the bytes. A failure
// is logged, and the caller tells the user.
std::expected<void, AudioStartFailure> start_audio_playback(std::uint64_t entity,
                                                            std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                                            float duration);
// Pauses a running sound, resumes a paused one, plays a finished one again from the start.
void toggle_audio_pause();
void seek_audio(float fraction);
std::optional<AudioStatus> audio_playback_status();
bool is_active_audio(std::uint64_t entity);
// The total length of an encoded sound in seconds; none when undecodable or empty.
std::optional<float> audio_has_positive_duration(const std::shared_ptr<const std::vector<std::uint8_t>>& bytes);
// Drops the main thread's player (its sound stops).
void clear_audio_playback();

// The alarm tone (880 Hz, 0.6 s, amplitude 0.2) on a short-lived thread of its own.
void play_timer_tone();
// The same on the calling thread; returns once it has played.
void play_tone_now();

// When a started sound counts as finished: its queue has drained, or a known duration is
// reached (an unmeasured length of 0 waits for the queue).
constexpr bool audio_finished(std::size_t queued, float position, float duration) {
  return queued == 0 || (duration > 0.0f && position >= duration);
}

}  // namespace tarvel::desktop::media
