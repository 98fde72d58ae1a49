#pragma once
// One video element at a time, decoded by the ffmpeg executable in two child processes (raw
// RGB24 frames, f32 PCM) read by the threads "video-decode" and "video-audio". The main thread
// owns the player: it paces frames once per tick against the sound (or the wall clock) and
// keeps the frame the video primitive draws.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvel::desktop::media {

// The downloaded file in a private temporary file (removed with the last owner); ffmpeg reads
// only this local path.
class VideoSource {
 public:
  static std::shared_ptr<const VideoSource> from_bytes(const std::vector<std::uint8_t>& bytes);
  ~VideoSource();
  VideoSource(const VideoSource&) = delete;
  VideoSource& operator=(const VideoSource&) = delete;
  const std::string& path() const { return path_; }

 private:
  explicit VideoSource(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

struct ShownFrame {
  std::uint32_t width = 0, height = 0;
  std::shared_ptr<const std::uint8_t[]> rgba;  // width × height × 4 bytes; none before the first frame
};

// Stops any video and plays this one from `start` seconds.
void spawn_video_threads(std::uint64_t entity, std::shared_ptr<const VideoSource> source, float duration, float start,
                         bool paused, ShownFrame shown);
// The downloaded file's bytes; a duration of 0 or less is unknown.
void play_video_from_start(std::uint64_t entity, const std::vector<std::uint8_t>& bytes, float duration);
void toggle_video_pause();
void seek_video(float fraction);
// Mutes or unmutes the playing video's sound; a seek keeps it.
void toggle_video_mute();
bool is_video_muted();
void stop_video();
float video_current_time();
bool is_video_paused();
bool is_active_video(std::uint64_t entity);
std::optional<std::uint64_t> active_video_entity();
// Whether the playing video found no audio output device: it plays silently on the wall clock.
bool video_plays_without_sound_device();
// What the video bar shows of the playing video; none without one. The player has no mute of
// its own, so `muted` stays false.
struct VideoPlaybackState {
  float duration = 0.0f;  // seconds; 0 or less when unknown
  bool muted = false;
};
std::optional<VideoPlaybackState> video_playback_state();
// The per-tick step: shows the latest due frame, starts the sound with the first picture and
// ends the run at the end of the stream.
void advance_video_playback();

// What the video primitive draws; none without a video or before its first frame.
std::optional<ShownFrame> video_shown_frame();
// How many frames the current run has shown (0 without a video).
std::uint64_t video_frame_counter();

struct VideoProbe {
  std::vector<std::uint8_t> png;  // the first frame
  std::uint32_t width = 0, height = 0;
  float duration = 0.0f;  // 0 when ffmpeg told none
};
// Blocking (for the async runtime's blocking pool): the duration and first frame of a file.
std::optional<VideoProbe> video_probe(const std::string& path);

// The ffmpeg arguments between the launcher's leading "-loglevel level+info" and its final "-n".
std::vector<std::string> video_frame_arguments(const std::string& source, float start);
std::vector<std::string> video_sound_arguments(const std::string& source, float start);
std::vector<std::string> video_probe_arguments(const std::string& path);
// The launcher's whole argument list around one command.
std::vector<std::string> ffmpeg_command_line(std::vector<std::string> arguments);

}  // namespace tarvel::desktop::media
