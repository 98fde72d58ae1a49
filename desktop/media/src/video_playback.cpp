/*
 * Plays one video at a time for each calling thread. Two detached threads run ffmpeg, one turning
 * its output into RGBA frames and the other into sound samples, and each feeds a bounded channel.
 * Repeated calls of advance_video_playback take the frames whose time has come and keep the latest
 * as the shown one. Time is counted in samples played while there is sound, and read from
 * media_now otherwise. The player sits in a thread-local slot, so start, control, query and
 * advance calls must come from the same thread; the Shared atomics and the channels link it to the
 * workers and the sound output.
 */
#include "tarvel/desktop/media/video_playback.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "audio_output.hpp"
#include "channel.hpp"
#include "ffmpeg_process.hpp"
#include "tarvel/desktop/media/media_clock.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::desktop::media {

namespace {

constexpr const char* kVideoLog = "tarvel::video";
// At 1920 × 1080 a frame takes 8,294,400 bytes, so a full queue of that size holds about 199 MB.
constexpr std::size_t kFrameQueue = 24;
constexpr std::size_t kSampleQueue = 88'200;  // one second of stereo at 44,100 Hz
// Both channels count: 132,300 samples played are 1.5 s.
constexpr double kSamplesPerSecond = 88'200.0;
constexpr int kPollMs = 100;  // how often a blocked reader looks at the stop flag

void warn(const std::string& message) { utils::log(utils::LogLevel::Warn, kVideoLog, message); }

struct VideoFrame {
  std::shared_ptr<const std::uint8_t[]> rgba;
  float timestamp = 0.0f;
  std::uint32_t width = 0, height = 0;
};

// Held jointly by the player, the worker threads and the sound source, so it lasts until the last
// of them ends.
struct Shared {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> samples_played{0};
  std::atomic<bool> has_audio{true};
};

// Members are destroyed in reverse order, so the sink is let go before the output it came from.
struct AudioOut {
  std::unique_ptr<AudioOutput> output;
  std::shared_ptr<AudioSink> player;
};

// Filled by position in spawn_video_threads, so a field added or moved here must be matched there.
struct VideoPlayer {
  Receiver<VideoFrame> frames;
  std::optional<AudioOut> audio;
  std::shared_ptr<const VideoSource> source;
  // A frame taken from the channel before its time; the next advance looks at it first, which
  // keeps the frames in order.
  std::optional<VideoFrame> pending;
  // The media_now reading at which elapsed was 0. Used when there is no sound to count; when empty
  // it is rebuilt from elapsed.
  std::optional<double> clock_start;
  std::shared_ptr<Shared> shared;
  std::uint64_t entity = 0;
  ShownFrame shown;
  std::uint64_t frame_counter = 0;
  float duration = 0.0f;
  float start_position = 0.0f;
  // Seconds since this run began; the place in the video is start_position + elapsed.
  float elapsed = 0.0f;
  bool paused = false;
  bool muted = false;
  bool started = false;
  bool finished = false;
};

std::optional<VideoPlayer>& video_playback_tls() {
  thread_local std::optional<VideoPlayer> slot;
  return slot;
}

void name_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// Sound samples from the channel; the output's thread waits briefly for them and plays silence
// (not counted) when none came.
class PcmSource final : public AudioSource {
 public:
  PcmSource(Receiver<float> samples, std::shared_ptr<Shared> shared)
      : samples_(std::move(samples)), shared_(std::move(shared)) {}
  std::size_t read(std::span<float> out) override {
    bool closed = false;
    const std::size_t n = samples_.receive_some(out, std::chrono::milliseconds(10), closed);
    // Only real samples count, so when the sound starves the clock stands still and the pictures
    // wait for it.
    shared_->samples_played.fetch_add(n);
    // The channel is closed and emptied: clearing has_audio moves the player to media_now, so
    // frames left after the sound still come due.
    if (closed && n < out.size()) {
      shared_->has_audio.store(false);
      ended_ = true;
    }
    return n;
  }
  bool ended() const override { return ended_; }

 private:
  Receiver<float> samples_;
  std::shared_ptr<Shared> shared_;
  bool ended_ = false;
};

// The run's RGBA buffers, each handed back when its last owner (the queue, the pending or the
// shown frame, the primitive) lets go: a fresh multi-megabyte buffer a frame costs a page
// fault per 4 KiB and an unmapping on every frame. Outlives its thread while a buffer is out.
class FrameBuffers : public std::enable_shared_from_this<FrameBuffers> {
 public:
  std::shared_ptr<std::uint8_t[]> take(std::size_t size) {
    std::unique_ptr<std::uint8_t[]> buffer;
    {
      std::lock_guard lock(mutex_);
      // Buffers of another size are useless now: the free ones go here, and those still out are
      // freed on their return because their size no longer matches.
      if (size != size_) {
        free_.clear();
        size_ = size;
      }
      if (!free_.empty()) {
        buffer = std::move(free_.back());
        free_.pop_back();
      }
    }
    // The bytes are left uninitialised, so the caller must write the whole buffer before reading
    // it.
    if (!buffer) buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    // The deleter holds the pool, so the pool must itself be owned by a shared_ptr. Free buffers
    // hold no reference back, so no ownership cycle forms.
    return std::shared_ptr<std::uint8_t[]>(buffer.release(), Return{shared_from_this(), size});
  }

 private:
  static constexpr std::size_t kKept = 4;  // frames come back one a tick; a few cover the rest
  struct Return {
    std::shared_ptr<FrameBuffers> pool;
    std::size_t size;
    void operator()(std::uint8_t* bytes) const {
      // Declared before the lock, so a buffer that is not kept is freed only after the mutex is
      // released.
      std::unique_ptr<std::uint8_t[]> buffer(bytes);
      std::lock_guard lock(pool->mutex_);
      if (size == pool->size_ && pool->free_.size() < kKept) pool->free_.push_back(std::move(buffer));
    }
  };
  std::mutex mutex_;
  std::vector<std::unique_ptr<std::uint8_t[]>> free_;
  std::size_t size_ = 0;
};

// Runs until the stop flag, the end of the video, a read error or a refused send. Any return drops
// the sender, and the closed channel tells the player that no more frames will come.
void video_frame_thread(std::shared_ptr<const VideoSource> source, float start, Sender<VideoFrame> frames,
                        std::shared_ptr<Shared> shared) {
  name_thread("video-decode");
  const auto ffmpeg = find_ffmpeg();
  if (!ffmpeg) {
    warn("video: ffmpeg unavailable: " + ffmpeg.error());
    return;
  }
  auto process = FfmpegProcess::spawn(*ffmpeg, ffmpeg_command_line(video_frame_arguments(source->path(), start)));
  if (!process) {
    warn("video: ffmpeg spawn: " + process.error());
    return;
  }
  FfmpegFrameReader reader(*process);
  const auto buffers = std::make_shared<FrameBuffers>();
  std::uint64_t count = 0;
  FfmpegFrameReader::Frame frame;
  while (!shared->stop.load()) {
    auto event = reader.next(frame, kPollMs);
    if (!event) {
      warn("video: ffmpeg iter: " + event.error());
      break;
    }
    if (*event == FfmpegFrameReader::Event::End) break;
    if (*event == FfmpegFrameReader::Event::Waiting) continue;
    // The stop may have come during the wait; this saves converting a frame nobody will show.
    if (shared->stop.load()) break;
    // Three bytes a pixel become four: a 640 × 360 frame goes from 691,200 to 921,600 bytes.
    std::shared_ptr<std::uint8_t[]> rgba = buffers->take(frame.rgb.size() / 3 * 4);
    rgb_to_rgba(frame.rgb, rgba.get());
    if (!frames.send(VideoFrame{std::move(rgba), static_cast<float>(frame.timestamp), frame.width, frame.height}))
      break;
    ++count;
  }
  process->kill_and_wait();
  utils::log(utils::LogLevel::Info, kVideoLog, "video: decode finished — " + std::to_string(count) + " frames");
}

void video_audio_thread(std::shared_ptr<const VideoSource> source, float start, Sender<float> samples,
                        std::shared_ptr<Shared> shared) {
  name_thread("video-audio");
  const auto ffmpeg = find_ffmpeg();
  auto process = ffmpeg ? FfmpegProcess::spawn(*ffmpeg, ffmpeg_command_line(video_sound_arguments(source->path(), start)))
                        : std::unexpected(ffmpeg.error());
  // Returning drops the sender, so the sound source finds its channel closed and the player goes
  // on by media_now.
  if (!process) {
    warn("video: audio ffmpeg spawn: " + process.error());
    return;
  }
  std::vector<std::uint8_t> bytes;
  std::vector<float> block;
  while (!shared->stop.load()) {
    bool ended = false;
    auto got = process->read_output(bytes, 8192, kPollMs, ended);
    if (!got || ended) break;
    // Four bytes a sample, carried across reads.
    const std::size_t whole = bytes.size() / 4;
    // Ten bytes give two samples, and the two bytes left over move to the front to be completed by
    // the next read.
    block.resize(whole);
    if (whole > 0) std::memcpy(block.data(), bytes.data(), whole * 4);
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(whole * 4));
    if (!samples.send_all(block)) break;
  }
  process->kill_and_wait();
}

void show(VideoPlayer& p, VideoFrame frame) {
  p.shown = ShownFrame{frame.width, frame.height, std::move(frame.rgba)};
  ++p.frame_counter;
}

}  // namespace

std::shared_ptr<const VideoSource> VideoSource::from_bytes(const std::vector<std::uint8_t>& bytes) {
  std::error_code error;
  auto dir = std::filesystem::temp_directory_path(error);
  if (error) dir = "/tmp";
  std::string path = (dir / "tarvel-video-XXXXXX").string();
  // mkstemp replaces the X's in place, so path is the real file name only after this call.
  const int fd = ::mkstemp(path.data());  // private: mode 0600
  if (fd < 0) {
    warn(std::string("video: temporary file: ") + std::strerror(errno));
    return nullptr;
  }
  // From here the source owns the file, so the failure returns below remove it through the
  // destructor.
  auto source = std::shared_ptr<const VideoSource>(new VideoSource(path));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is tried again, and a partial one goes on from `done`.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      warn(std::string("video: temporary file: ") + std::strerror(errno));
      ::close(fd);
      return nullptr;
    }
    done += static_cast<std::size_t>(n);
  }
  // Closing can report a write error that came late; the file may then be incomplete and is not
  // used.
  if (::close(fd) != 0) {
    warn(std::string("video: temporary file: ") + std::strerror(errno));
    return nullptr;
  }
  return source;
}

// Each worker holds the source until after its ffmpeg is killed, so the file stays while either
// still reads it.
VideoSource::~VideoSource() { ::unlink(path_.c_str()); }

void spawn_video_threads(std::uint64_t entity, std::shared_ptr<const VideoSource> source, float duration, float start,
                         bool paused, ShownFrame shown) {
  // Comes before the null check, so a null source also ends the running video. The arguments are
  // taken by value and survive the reset of the slot they may have come from.
  stop_video();
  if (!source) return;
  auto [frame_sender, frame_receiver] = bounded_channel<VideoFrame>(kFrameQueue);
  auto shared = std::make_shared<Shared>();
  std::optional<AudioOut> audio;
  auto output = AudioOutput::open(44'100, 2);
  if (!output) {
    warn("video: no audio device: " + output.error());
    shared->has_audio.store(false);
  } else {
    auto [sample_sender, sample_receiver] = bounded_channel<float>(kSampleQueue);
    std::thread(video_audio_thread, source, start, std::move(sample_sender), shared).detach();
    auto player = (*output)->new_sink();
    player->pause();  // the sound starts with the first picture
    player->append(std::make_unique<PcmSource>(std::move(sample_receiver), shared));
    audio = AudioOut{std::move(*output), std::move(player)};
  }
  std::thread(video_frame_thread, source, start, std::move(frame_sender), shared).detach();
  // The source and the shared state are moved only here, after the threads have received their own
  // copies.
  video_playback_tls().emplace(VideoPlayer{std::move(frame_receiver), std::move(audio), std::move(source), {}, {},
                                     std::move(shared), entity, std::move(shown), 0, duration, start, 0.0f, paused,
                                     false, false, false});
}

void play_video_from_start(std::uint64_t entity, const std::vector<std::uint8_t>& bytes, float duration) {
  auto source = VideoSource::from_bytes(bytes);
  if (!source) {
    stop_video();
    return;
  }
  spawn_video_threads(entity, std::move(source), duration, 0.0f, false, {});
}

void stop_video() {
  auto& slot = video_playback_tls();
  if (!slot) return;
  VideoPlayer player = std::move(*slot);
  // Moving from an optional leaves it engaged, so it has to be reset for the queries to see that
  // no video is active.
  slot.reset();
  player.shared->stop.store(true);
  // Dropping the player closes the frame channel and the sound; the threads end on their own.
}

void toggle_video_pause() {
  auto& slot = video_playback_tls();
  if (!slot) return;
  VideoPlayer& p = *slot;
  p.paused = !p.paused;
  if (p.paused) {
    if (p.audio) p.audio->player->pause();
    // Keeps the pause out of the time: paused at 3 s for 10 s, the next advance sets the start to
    // now - 3 and goes on from 3 s.
    p.clock_start.reset();
  } else if (p.audio) {
    p.audio->player->play();
  }
}

void seek_video(float fraction) {
  auto& slot = video_playback_tls();
  // Without a known length a fraction has no place to point to; the negated test also refuses NaN.
  if (!slot || !(slot->duration > 0.0f)) return;
  const VideoPlayer& p = *slot;
  // A fraction of 0.25 in a 60 s video starts the new run at 15 s.
  const float t = std::clamp(fraction, 0.0f, 1.0f) * p.duration;
  // Copied first, because spawn_video_threads empties the slot that p refers to.
  const bool muted = p.muted;
  // The old picture is passed on so that it stays visible until the new run shows its first frame.
  spawn_video_threads(p.entity, p.source, p.duration, t, p.paused, p.shown);
  if (muted) toggle_video_mute();  // the new run keeps the sound off
}

void toggle_video_mute() {
  auto& slot = video_playback_tls();
  if (!slot) return;
  slot->muted = !slot->muted;
  // Muting changes the volume and not the playing, so samples still count and the clock keeps
  // running.
  if (slot->audio) slot->audio->player->set_volume(slot->muted ? 0.0f : 1.0f);
}

bool is_video_muted() { return video_playback_tls() && video_playback_tls()->muted; }

float video_current_time() {
  const auto& slot = video_playback_tls();
  if (!slot) return 0.0f;
  // The inner max keeps clamp's upper bound from falling below its lower one; an unknown length of
  // 0 gives position 0.
  return std::clamp(slot->start_position + slot->elapsed, 0.0f, std::max(slot->duration, 0.0f));
}

bool is_video_paused() { return video_playback_tls() && video_playback_tls()->paused; }
bool is_active_video(std::uint64_t entity) { return video_playback_tls() && video_playback_tls()->entity == entity; }
std::optional<std::uint64_t> active_video_entity() {
  if (!video_playback_tls()) return std::nullopt;
  return video_playback_tls()->entity;
}

bool video_plays_without_sound_device() { return video_playback_tls() && !video_playback_tls()->audio; }

std::optional<VideoPlaybackState> video_playback_state() {
  if (!video_playback_tls()) return std::nullopt;
  return VideoPlaybackState{video_playback_tls()->duration, false};
}

std::optional<ShownFrame> video_shown_frame() {
  const auto& slot = video_playback_tls();
  if (!slot || !slot->shown.rgba) return std::nullopt;
  return slot->shown;
}

// Rises by one for each picture shown, not for each one decoded, and starts from 0 again with each
// run.
std::uint64_t video_frame_counter() { return video_playback_tls() ? video_playback_tls()->frame_counter : 0; }

void advance_video_playback() {
  auto& slot = video_playback_tls();
  if (!slot) return;
  VideoPlayer& p = *slot;
  auto next_frame = [&](VideoFrame& out) -> Received {
    if (p.pending) {
      out = std::move(*p.pending);
      p.pending.reset();
      return Received::Item;
    }
    return p.frames.try_receive(out);
  };
  // A paused run still shows its first frame, so a seek during a pause changes the picture; after
  // that nothing moves.
  if (p.paused) {
    if (!p.started) {
      VideoFrame frame;
      if (next_frame(frame) == Received::Item) {
        show(p, std::move(frame));
        p.started = true;
      }
    }
    return;
  }
  const double now = media_now();
  double t = 0.0;
  if (p.shared->has_audio.load()) {
    t = double(p.shared->samples_played.load()) / kSamplesPerSecond;
  } else {
    // When the sound ends at 8 s, the start becomes now - 8, so the time goes on from there
    // without a jump.
    if (!p.clock_start) p.clock_start = now - p.elapsed;
    t = now - *p.clock_start;
  }
  p.elapsed = static_cast<float>(t);
  // Of the frames due by now only the latest is shown.
  std::optional<VideoFrame> due;
  // With t at 1.00 and frames at 0.94, 0.98 and 1.02, the one at 0.98 is shown and the one at 1.02
  // becomes pending.
  while (true) {
    VideoFrame frame;
    const Received got = next_frame(frame);
    if (got != Received::Item) {
      if (got == Received::Closed) p.finished = true;
      break;
    }
    // The first frame of a run is taken whatever its timestamp, because the clock only starts with
    // it.
    if (p.started && frame.timestamp > t) {
      p.pending = std::move(frame);
      break;
    }
    if (!p.started) {
      if (p.shared->has_audio.load() && p.audio) p.audio->player->play();  // sound starts with the picture
      else p.clock_start = now - frame.timestamp;
      p.started = true;
    }
    due = std::move(frame);
  }
  if (due) show(p, std::move(*due));
  // A known length is played out: if the last frame is at 9.96 s of 10, it stays up until 10. With
  // no length the run ends with its last frame. This has to come last, since stop_video empties
  // the slot p refers to.
  if (p.finished && !p.pending && (!(p.duration > 0.0f) || p.elapsed + p.start_position >= p.duration)) stop_video();
}

}  // namespace tarvel::desktop::media
