#pragma once
// The default audio output with a small mixer: players (sinks) on it each play a queue of
// sources, with an atomic pause flag, on SDL's audio thread.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace tarvel::desktop::media {

// Interleaved f32 samples in the output's rate and channel count.
class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // Writes at most out.size() samples and returns how many; may write fewer and go on later.
  virtual std::size_t read(std::span<float> out) = 0;
  virtual bool ended() const = 0;
};

class AudioSink {
 public:
  void append(std::unique_ptr<AudioSource> source);
  void play() { paused_.store(false); }
  void pause() { paused_.store(true); }
  bool is_paused() const { return paused_.load(); }
  // A gain on everything the sink plays: 0 mutes it, 1 plays it as it is.
  void set_volume(float volume) { volume_.store(volume); }
  std::size_t queued() const { return queued_.load(); }
  // Blocks until every appended source has ended.
  void sleep_until_end();
  // The output thread adds this sink's sound into `out`.
  void mix(std::span<float> out);

 private:
  std::atomic<bool> paused_{false};
  std::atomic<float> volume_{1.0f};
  std::atomic<std::size_t> queued_{0};
  std::mutex mutex_;
  std::condition_variable drained_;
  std::deque<std::unique_ptr<AudioSource>> sources_;
  std::vector<float> scratch_;
};

class AudioOutput {
 public:
  // Opens the default output device for f32 samples at this rate and channel count.
  static std::expected<std::unique_ptr<AudioOutput>, std::string> open(int rate, int channels);
  ~AudioOutput();
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // A new player on the mixer; it plays until the last owner drops it.
  std::shared_ptr<AudioSink> new_sink();
  int rate() const { return rate_; }
  int channels() const { return channels_; }

 private:
  AudioOutput(int rate, int channels) : rate_(rate), channels_(channels) {}
  static void callback(void* self, std::uint8_t* stream, int length);

  std::uint32_t device_ = 0;
  int rate_;
  int channels_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<AudioSink>> sinks_;
};

}  // namespace tarvel::desktop::media
