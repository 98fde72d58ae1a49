/*
 * Plays one sound at a time per thread and tracks its position by the clock, not by counting
 * samples. The player lives in a thread-local slot, so start, toggle, seek, status and clear act
 * together only when called on the same thread. A position is base_position plus the time since
 * start_instant, which is unset while the sound is paused or finished. Seeking and replaying build
 * a new sink and decode the kept bytes again.
 */
#include "tarvel/desktop/media/audio_playback.hpp"

#include <algorithm>

#include "audio_decoder.hpp"
#include "audio_output.hpp"
#include "tarvel/desktop/media/media_clock.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::desktop::media {

namespace {

constexpr int kPlayerRate = 48000;
constexpr int kPlayerChannels = 2;
constexpr const char* kAudioLog = "tarvel::audio";

struct AudioPlayer {
  std::unique_ptr<AudioOutput> output;
  // The output holds its sinks weakly, so this pointer is what keeps the sound playing; replacing
  // it drops the old sink with its queue.
  std::shared_ptr<AudioSink> player;
  SharedBytes bytes;
  std::uint64_t entity = 0;
  float duration = 0.0f;
  // Seconds into the sound at the moment start_instant was taken, or the resting position while
  // that is unset.
  float base_position = 0.0f;
  std::optional<double> start_instant;
};

std::optional<AudioPlayer>& audio_playback_tls() {
  thread_local std::optional<AudioPlayer> slot;
  return slot;
}

// With a base of 12 s and 3.5 s on the clock this gives 15.5 s, or 15 s if that is the duration.
// An unknown duration of 0 pins the position to 0.
float audio_player_position(const AudioPlayer& p) {
  const double running = p.start_instant ? media_now() - *p.start_instant : 0.0;
  return std::clamp(static_cast<float>(p.base_position + running), 0.0f, std::max(p.duration, 0.0f));
}

// A new player on the mixer with the kept bytes decoded again, `skip` seconds in; a decoding
// error leaves it empty.
std::shared_ptr<AudioSink> replay(AudioPlayer& p, float skip) {
  auto sink = p.output->new_sink();
  sink->pause();
  if (auto decoder = AudioDecoder::open(p.bytes, kPlayerRate, kPlayerChannels)) {
    (*decoder)->skip(skip);
    sink->append(std::move(*decoder));
  }
  return sink;
}

// The sink from replay() arrives paused, so only the running case has to start it. The caller's t
// becomes the new base, and the clock restarts from now.
void restart_at(AudioPlayer& p, float t, bool running) {
  p.player = replay(p, t);
  if (running) {
    p.player->play();
    p.start_instant = media_now();
  } else {
    p.start_instant.reset();
  }
  p.base_position = t;
}

}  // namespace

std::expected<void, AudioStartFailure> start_audio_playback(std::uint64_t entity,
                                                            std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                                            float duration) {
  // The negated test also catches NaN. Without a usable length from the caller the sound is
  // measured, which can mean decoding all of it; 0 stands for a length that can't be found.
  if (!(duration > 0.0f)) duration = audio_has_positive_duration(bytes).value_or(0.0f);
  auto output = AudioOutput::open(kPlayerRate, kPlayerChannels);
  if (!output) {
    utils::log(utils::LogLevel::Warn, kAudioLog, "audio: no output device: " + output.error());
    return std::unexpected(AudioStartFailure::NoOutputDevice);
  }
  // The new output and decoder are set up before the slot is touched, so a failure here leaves the
  // previous sound playing.
  auto sink = (*output)->new_sink();
  auto decoder = AudioDecoder::open(bytes, kPlayerRate, kPlayerChannels);
  if (!decoder) {
    utils::log(utils::LogLevel::Warn, kAudioLog, "audio: decode: " + decoder.error());
    return std::unexpected(AudioStartFailure::Undecodable);
  }
  sink->append(std::move(*decoder));
  sink->play();
  // The previous player goes first, so its device is closed before the new one plays on.
  audio_playback_tls().reset();
  audio_playback_tls() = AudioPlayer{std::move(*output), std::move(sink), std::move(bytes), entity, duration, 0.0f,
                                     media_now()};
  return {};
}

void toggle_audio_pause() {
  auto& slot = audio_playback_tls();
  if (!slot) return;
  AudioPlayer& p = *slot;
  // A finished sound has nothing left in its queue: it plays again from the start.
  if (!p.start_instant && audio_finished(p.player->queued(), p.base_position, p.duration)) {
    restart_at(p, 0.0f, true);
    return;
  }
  if (!p.start_instant || p.player->is_paused()) {
    p.player->play();
    p.start_instant = media_now();
  } else {
    // The position has to be banked before start_instant is cleared, since it is computed from it:
    // base 10 s and 4 s of running become base 14 s.
    p.base_position = audio_player_position(p);
    p.start_instant.reset();
    p.player->pause();
  }
}

// A fraction of 0.25 in a 200 s sound seeks to 50 s. A paused sound stays paused at the new
// position.
void seek_audio(float fraction) {
  auto& slot = audio_playback_tls();
  if (!slot) return;
  AudioPlayer& p = *slot;
  const float t = std::clamp(fraction, 0.0f, 1.0f) * std::max(p.duration, 0.0f);
  const bool running = p.start_instant && !p.player->is_paused();
  restart_at(p, t, running);
}

// This also changes state: the call that finds the sound finished parks it at its full duration
// and stops the clock, which is what lets toggle_audio_pause() see it as finished and replay it.
std::optional<AudioStatus> audio_playback_status() {
  auto& slot = audio_playback_tls();
  if (!slot) return std::nullopt;
  AudioPlayer& p = *slot;
  const float position = audio_player_position(p);
  if (p.start_instant && audio_finished(p.player->queued(), position, p.duration)) {
    p.base_position = std::max(p.duration, 0.0f);
    p.start_instant.reset();
    p.player->pause();  // a tail beyond the stated length stays silent
    return AudioStatus{p.entity, p.base_position, p.duration, false};
  }
  return AudioStatus{p.entity, position, p.duration, p.start_instant.has_value()};
}

bool is_active_audio(std::uint64_t entity) {
  const auto& slot = audio_playback_tls();
  return slot && slot->entity == entity;
}

void clear_audio_playback() { audio_playback_tls().reset(); }

// Returns nothing for bytes that can't be decoded or that hold no sound. When no length is stated,
// the samples are counted by decoding to the end.
std::optional<float> audio_has_positive_duration(const std::shared_ptr<const std::vector<std::uint8_t>>& bytes) {
  auto decoder = AudioDecoder::open(bytes, 0, 0);
  if (!decoder) return std::nullopt;
  double seconds = (*decoder)->stated_duration();
  if (!(seconds > 0.0)) {
    std::vector<float> block(16384);
    std::uint64_t samples = 0;
    while (!(*decoder)->ended()) samples += (*decoder)->read(block);
    // Samples are interleaved, so both rate and channels divide: 480000 samples at 48000 Hz in
    // stereo are 5 s.
    seconds = static_cast<double>(samples) / (double((*decoder)->rate()) * (*decoder)->channels());
  }
  if (!(seconds > 0.0)) return std::nullopt;
  return static_cast<float>(seconds);
}

}  // namespace tarvel::desktop::media
