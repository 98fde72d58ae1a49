/*
 * Mixes queued sound sources into SDL's audio device. open() starts the device and new_sink()
 * hands out players; SDL's audio thread then runs callback(), which zeroes the buffer and has the
 * live sinks add their samples through mix(). A sink's queue is guarded by its mutex, while pause,
 * volume and queue length are atomics.
 */
#include "audio_output.hpp"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace tarvel::desktop::media {

namespace {
// SDL's subsystem start and stop are not thread-safe, and the timer tone opens its own output
// on its own thread.
std::mutex& sdl_audio_mutex() {
  static std::mutex mutex;
  return mutex;
}
}  // namespace

void AudioSink::append(std::unique_ptr<AudioSource> source) {
  std::lock_guard lock(mutex_);
  sources_.push_back(std::move(source));
  queued_.store(sources_.size());
}

// A paused sink does not drain, so with sources queued this blocks until someone plays it again.
void AudioSink::sleep_until_end() {
  std::unique_lock lock(mutex_);
  drained_.wait(lock, [this] { return sources_.empty(); });
}

void AudioSink::mix(std::span<float> out) {
  if (paused_.load()) return;
  std::lock_guard lock(mutex_);
  std::size_t done = 0;
  // One buffer can span several sources: with room for 2048 samples, a source that ends after 500
  // leaves 1548 for the next, so there is no gap between them.
  while (done < out.size() && !sources_.empty()) {
    scratch_.resize(out.size() - done);
    const std::size_t n = sources_.front()->read(scratch_);
    const float volume = volume_.load();
    for (std::size_t i = 0; i < n; ++i) out[done + i] += scratch_[i] * volume;
    done += n;
    if (sources_.front()->ended()) {
      sources_.pop_front();
      queued_.store(sources_.size());
      if (sources_.empty()) drained_.notify_all();
    } else if (n == 0) {
      break;  // a source that waits for data: silence for the rest of this buffer
    }
  }
}

std::expected<std::unique_ptr<AudioOutput>, std::string> AudioOutput::open(int rate, int channels) {
  std::lock_guard lock(sdl_audio_mutex());
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return std::unexpected(std::string(SDL_GetError()));
  std::unique_ptr<AudioOutput> output(new AudioOutput(rate, channels));
  SDL_AudioSpec want{};
  want.freq = rate;
  want.format = AUDIO_F32SYS;
  want.channels = static_cast<std::uint8_t>(channels);
  want.samples = 1024;
  want.callback = &AudioOutput::callback;
  want.userdata = output.get();
  SDL_AudioSpec have{};
  // With no allowed changes SDL converts for the device itself, so callback() can rely on f32 at
  // the requested rate and channel count.
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) {
    std::string error = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return std::unexpected(error.empty() ? std::string("no device") : error);
  }
  output->device_ = device;
  SDL_PauseAudioDevice(device, 0);
  return output;
}

AudioOutput::~AudioOutput() {
  // This test must stay ahead of the lock: when open() fails, the object is destroyed while open()
  // still holds that mutex.
  if (device_ == 0) return;  // never opened: open() undid its own start
  std::lock_guard lock(sdl_audio_mutex());
  SDL_CloseAudioDevice(device_);  // waits for the audio thread
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

std::shared_ptr<AudioSink> AudioOutput::new_sink() {
  auto sink = std::make_shared<AudioSink>();
  std::lock_guard lock(mutex_);
  std::erase_if(sinks_, [](const std::weak_ptr<AudioSink>& s) { return s.expired(); });
  sinks_.push_back(sink);
  return sink;
}

void AudioOutput::callback(void* self, std::uint8_t* stream, int length) {
  auto* output = static_cast<AudioOutput*>(self);
  std::memset(stream, 0, static_cast<std::size_t>(length));
  std::span<float> out(reinterpret_cast<float*>(stream), static_cast<std::size_t>(length) / sizeof(float));
  // Strong references keep the sinks alive while they mix, and mixing after the lock is released
  // keeps new_sink() from waiting on a decoder.
  std::vector<std::shared_ptr<AudioSink>> sinks;
  {
    std::lock_guard lock(output->mutex_);
    for (const auto& weak : output->sinks_)
      if (auto sink = weak.lock()) sinks.push_back(std::move(sink));
  }
  for (const auto& sink : sinks) sink->mix(out);
}

}  // namespace tarvel::desktop::media
