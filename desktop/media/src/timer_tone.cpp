/*
 * Plays a short sine tone from a generated source on a mono output, either on the calling thread
 * or on a detached one.
 */
#include <cmath>
#include <numbers>
#include <thread>

#include "audio_output.hpp"
#include "tarvel/desktop/media/audio_playback.hpp"

namespace tarvel::desktop::media {

namespace {

constexpr int kToneRate = 48000;
constexpr double kToneHz = 880.0;
constexpr float kToneGain = 0.2f;
// Multiplying before dividing keeps the whole-number result exact: 28,800 samples.
constexpr std::size_t kToneSamples = kToneRate * 6 / 10;  // 0.6 s

class SineSource final : public AudioSource {
 public:
  std::size_t read(std::span<float> out) override {
    const std::size_t n = std::min(out.size(), kToneSamples - at_);
    for (std::size_t i = 0; i < n; ++i, ++at_)
      out[i] = kToneGain * static_cast<float>(std::sin(2.0 * std::numbers::pi * kToneHz * double(at_) / kToneRate));
    return n;
  }
  bool ended() const override { return at_ >= kToneSamples; }

 private:
  std::size_t at_ = 0;
};

}  // namespace

void play_tone_now() {
  auto output = AudioOutput::open(kToneRate, 1);
  if (!output) return;  // the tone fails silently
  auto sink = (*output)->new_sink();
  sink->append(std::make_unique<SineSource>());
  // Blocks because leaving now would destroy the local sink and output in the middle of the tone.
  sink->sleep_until_end();
}

void play_timer_tone() { std::thread(play_tone_now).detach(); }

}  // namespace tarvel::desktop::media
