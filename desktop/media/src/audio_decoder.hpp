#pragma once
// Sound files decoded from their bytes with the FFmpeg libraries: container and codec are
// detected from the bytes, the samples come out as interleaved f32.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio_output.hpp"

namespace tarvel::desktop::media {

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

class AudioDecoder final : public AudioSource {
 public:
  // out_rate 0 keeps the stream's own rate.
  static std::expected<std::unique_ptr<AudioDecoder>, std::string> open(SharedBytes bytes, int out_rate,
                                                                        int out_channels);
  ~AudioDecoder() override;

  std::size_t read(std::span<float> out) override;
  bool ended() const override { return ended_; }

  // The container's or stream's own length in seconds; 0 when it states none.
  double stated_duration() const;
  int rate() const { return rate_; }
  int channels() const { return channels_; }
  // Drops the first `seconds` of sound, lazily on the next reads.
  void skip(double seconds);

 private:
  struct State;
  explicit AudioDecoder(std::unique_ptr<State> state);
  bool decode_more();

  std::unique_ptr<State> state_;
  std::vector<float> pending_;
  std::size_t pending_at_ = 0;
  std::uint64_t skip_samples_ = 0;
  int rate_ = 0;
  int channels_ = 0;
  bool ended_ = false;
};

}  // namespace tarvel::desktop::media
