/*
 * Decodes an encoded sound held in memory into interleaved float samples, using FFmpeg's
 * libraries. open builds the chain from memory reader to demuxer, decoder and resampler; if a step
 * fails, it returns a message and State's destructor frees what exists so far. read then pulls:
 * when pending_ is used up, decode_more refills it with the next converted samples. skip only adds
 * to a count, which read works off by dropping samples before it copies any. Once decode_more
 * reports the end, ended_ makes further reads return 0.
 */
#include "audio_decoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>

namespace tarvel::desktop::media {

namespace {

constexpr int kIoBufferSize = 32 * 1024;

// Shares ownership of the bytes, so they live as long as the demuxer may read them. The position
// stays between 0 and the size: reads stop at the end and seeks beyond it are refused.
struct MemoryReader {
  SharedBytes bytes;
  std::int64_t at = 0;
};

int read_packet(void* opaque, std::uint8_t* buffer, int size) {
  auto* reader = static_cast<MemoryReader*>(opaque);
  const auto total = static_cast<std::int64_t>(reader->bytes->size());
  const std::int64_t n = std::min<std::int64_t>(size, total - reader->at);
  // The end must be reported as AVERROR_EOF, since a custom read callback may not return 0 for it.
  // With 10 bytes left, a request for 32768 gets 10 and the next one gets this.
  if (n <= 0) return AVERROR_EOF;
  std::memcpy(buffer, reader->bytes->data() + reader->at, static_cast<std::size_t>(n));
  reader->at += n;
  return static_cast<int>(n);
}

std::int64_t seek_packet(void* opaque, std::int64_t offset, int whence) {
  auto* reader = static_cast<MemoryReader*>(opaque);
  const auto total = static_cast<std::int64_t>(reader->bytes->size());
  // A question about the size, not a seek: the position must not move.
  if (whence == AVSEEK_SIZE) return total;
  std::int64_t target = offset;
  // AVSEEK_FORCE is only a hint that may be added to whence, so it is masked off before the
  // comparison.
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: break;
    case SEEK_CUR: target = reader->at + offset; break;
    case SEEK_END: target = total + offset; break;
    default: return -1;
  }
  if (target < 0 || target > total) return -1;
  reader->at = target;
  return target;
}

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

// The I/O context holds a plain pointer to reader, so a State must stay at one address. It lives
// on the heap and only its unique_ptr is moved.
struct AudioDecoder::State {
  MemoryReader reader;
  AVIOContext* io = nullptr;
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  bool input_done = false;
  bool flushed = false;

  // Also runs on a half-built State, as these functions accept null pointers. The format context
  // goes before io, which it refers to through pb.
  ~State() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&resampler);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    // The buffer is freed through io because libavformat may have replaced the one given to it,
    // and avio_context_free does not free it.
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

AudioDecoder::AudioDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
AudioDecoder::~AudioDecoder() = default;

std::expected<std::unique_ptr<AudioDecoder>, std::string> AudioDecoder::open(SharedBytes bytes, int out_rate,
                                                                              int out_channels) {
  if (!bytes || bytes->empty()) return std::unexpected(std::string("no data"));
  auto s = std::make_unique<State>();
  s->reader.bytes = std::move(bytes);
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
  if (!buffer) return std::unexpected(std::string("out of memory"));
  s->io = avio_alloc_context(buffer, kIoBufferSize, 0, &s->reader, &read_packet, nullptr, &seek_packet);
  if (!s->io) {
    // No context took the buffer over, so it is still ours to free.
    av_free(buffer);
    return std::unexpected(std::string("out of memory"));
  }
  s->format = avformat_alloc_context();
  if (!s->format) return std::unexpected(std::string("out of memory"));
  s->format->pb = s->io;
  // Tells libavformat that pb belongs to the caller, so closing the input leaves it for State to
  // free.
  s->format->flags |= AVFMT_FLAG_CUSTOM_IO;
  if (int r = avformat_open_input(&s->format, nullptr, nullptr, nullptr); r < 0) {
    s->format = nullptr;  // freed by the failed open
    return std::unexpected("unrecognised format: " + av_error_text(r));
  }
  if (int r = avformat_find_stream_info(s->format, nullptr); r < 0) return std::unexpected(av_error_text(r));
  const AVCodec* decoder = nullptr;
  s->stream = av_find_best_stream(s->format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (s->stream < 0 || !decoder) return std::unexpected(std::string("no audio stream"));
  s->codec = avcodec_alloc_context3(decoder);
  if (!s->codec) return std::unexpected(std::string("out of memory"));
  if (int r = avcodec_parameters_to_context(s->codec, s->format->streams[s->stream]->codecpar); r < 0)
    return std::unexpected(av_error_text(r));
  if (int r = avcodec_open2(s->codec, decoder, nullptr); r < 0) return std::unexpected(av_error_text(r));
  if (s->codec->ch_layout.nb_channels <= 0 || s->codec->sample_rate <= 0)
    return std::unexpected(std::string("no sample format"));
  // A requested rate or channel count of 0 or less keeps the sound's own.
  const int rate = out_rate > 0 ? out_rate : s->codec->sample_rate;
  const int channels = out_channels > 0 ? out_channels : s->codec->ch_layout.nb_channels;
  AVChannelLayout out_layout;
  av_channel_layout_default(&out_layout, channels);
  if (int r = swr_alloc_set_opts2(&s->resampler, &out_layout, AV_SAMPLE_FMT_FLT, rate, &s->codec->ch_layout,
                                  s->codec->sample_fmt, s->codec->sample_rate, 0, nullptr);
      r < 0 || swr_init(s->resampler) < 0) {
    av_channel_layout_uninit(&out_layout);
    return std::unexpected(std::string("cannot convert the samples"));
  }
  av_channel_layout_uninit(&out_layout);
  s->packet = av_packet_alloc();
  s->frame = av_frame_alloc();
  if (!s->packet || !s->frame) return std::unexpected(std::string("out of memory"));
  std::unique_ptr<AudioDecoder> decoder_out(new AudioDecoder(std::move(s)));
  decoder_out->rate_ = rate;
  decoder_out->channels_ = channels;
  return decoder_out;
}

// The container's length comes first, in units of AV_TIME_BASE, so 2500000 is 2.5 seconds. Next is
// the stream's, in its own time base. 0 means that neither states one.
double AudioDecoder::stated_duration() const {
  const AVFormatContext* format = state_->format;
  if (format->duration > 0 && format->duration != AV_NOPTS_VALUE)
    return static_cast<double>(format->duration) / AV_TIME_BASE;
  const AVStream* stream = format->streams[state_->stream];
  if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE) return stream->duration * av_q2d(stream->time_base);
  return 0.0;
}

void AudioDecoder::skip(double seconds) {
  // The cast cuts to whole sample frames before the channels are multiplied in, so a skip cannot
  // swap left and right. At 44100 Hz stereo, 0.5 s is 22050 frames or 44100 samples. Repeated
  // calls add up.
  if (seconds > 0) skip_samples_ += static_cast<std::uint64_t>(seconds * rate_) * static_cast<std::uint64_t>(channels_);
}

// Converts the next decoded frame (or the resampler's tail at the end) into pending_.
bool AudioDecoder::decode_more() {
  State& s = *state_;
  // Finished frames are taken out first, and packets are fed in only when the decoder answers
  // EAGAIN.
  while (true) {
    const int got = avcodec_receive_frame(s.codec, s.frame);
    if (got == 0) {
      // An upper bound that includes samples the resampler still holds. pending_ is sized for it
      // and then cut to the number really written.
      const int most = swr_get_out_samples(s.resampler, s.frame->nb_samples);
      if (most <= 0) {
        av_frame_unref(s.frame);
        continue;
      }
      pending_.resize(static_cast<std::size_t>(most) * static_cast<std::size_t>(channels_));
      std::uint8_t* out[] = {reinterpret_cast<std::uint8_t*>(pending_.data())};
      const int n = swr_convert(s.resampler, out, most, const_cast<const std::uint8_t**>(s.frame->extended_data),
                                s.frame->nb_samples);
      av_frame_unref(s.frame);
      if (n < 0) return false;
      pending_.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(channels_));
      pending_at_ = 0;
      // Zero samples is no end: the resampler may keep a short frame back, so decoding goes on.
      if (n > 0) return true;
      continue;
    }
    if (got == AVERROR_EOF) {
      if (s.flushed) return false;
      // The resampler's tail is fetched once; the next call then reports the end.
      s.flushed = true;
      const int most = swr_get_out_samples(s.resampler, 0);
      if (most <= 0) return false;
      pending_.resize(static_cast<std::size_t>(most) * static_cast<std::size_t>(channels_));
      std::uint8_t* out[] = {reinterpret_cast<std::uint8_t*>(pending_.data())};
      // Null input makes the resampler give out the samples it has been holding, which would
      // otherwise be missing from the end of the sound.
      const int n = swr_convert(s.resampler, out, most, nullptr, 0);
      if (n <= 0) return false;
      pending_.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(channels_));
      pending_at_ = 0;
      return true;
    }
    if (got != AVERROR(EAGAIN)) return false;
    // The decoder wants input.
    if (s.input_done) return false;
    while (true) {
      const int r = av_read_frame(s.format, s.packet);
      if (r < 0) {
        s.input_done = true;
        // A null packet starts draining: the decoder gives out its delayed frames and then answers
        // AVERROR_EOF, which leads to the flush above. A read error ends the input in the same
        // way.
        avcodec_send_packet(s.codec, nullptr);
        break;
      }
      // Packets of other streams, such as a cover picture, must be released here, as each
      // successful read hands over a reference.
      if (s.packet->stream_index != s.stream) {
        av_packet_unref(s.packet);
        continue;
      }
      const int sent = avcodec_send_packet(s.codec, s.packet);
      av_packet_unref(s.packet);
      if (sent < 0 && sent != AVERROR(EAGAIN)) continue;  // a damaged packet: go on with the next
      break;
    }
  }
}

// Counts are in single floats, not sample frames. The loop goes on until out is full, so a smaller
// result means the sound has ended.
std::size_t AudioDecoder::read(std::span<float> out) {
  std::size_t done = 0;
  while (done < out.size() && !ended_) {
    if (pending_at_ >= pending_.size()) {
      if (!decode_more()) {
        ended_ = true;
        break;
      }
    }
    if (skip_samples_ > 0) {
      // A long skip spans several refills: with 44100 to skip and 2048 pending, all 2048 go and
      // the loop decodes more.
      const std::size_t drop = std::min<std::uint64_t>(skip_samples_, pending_.size() - pending_at_);
      pending_at_ += drop;
      skip_samples_ -= drop;
      continue;
    }
    const std::size_t n = std::min(out.size() - done, pending_.size() - pending_at_);
    std::memcpy(out.data() + done, pending_.data() + pending_at_, n * sizeof(float));
    done += n;
    pending_at_ += n;
  }
  return done;
}

}  // namespace tarvel::desktop::media
