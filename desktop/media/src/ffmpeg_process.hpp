#pragma once
// The ffmpeg executable as a child process: found beside the program or on the search path,
// its standard output and error read as pipes without blocking on either.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarvel::desktop::media {

// Beside the program, else on PATH; the error tells where it looked.
std::expected<std::string, std::string> find_ffmpeg();

class FfmpegProcess {
 public:
  static std::expected<FfmpegProcess, std::string> spawn(const std::string& executable,
                                                        const std::vector<std::string>& arguments);
  FfmpegProcess(FfmpegProcess&& other) noexcept;
  FfmpegProcess& operator=(FfmpegProcess&&) = delete;
  ~FfmpegProcess();  // kills and waits

  // Appends what standard output has (at most `limit` bytes) to `into`, draining standard error
  // meanwhile; waits at most `wait_ms`. 0 bytes with `ended` false: nothing came in time.
  std::expected<std::size_t, std::string> read_output(std::vector<std::uint8_t>& into, std::size_t limit,
                                                      int wait_ms, bool& ended);
  // The same into memory the caller owns (no growing, no zero fill).
  std::expected<std::size_t, std::string> read_output(std::span<std::uint8_t> into, int wait_ms, bool& ended);
  // Complete lines of standard error read so far, taken out.
  std::vector<std::string> take_error_lines();
  void kill_and_wait();
  pid_t pid() const { return pid_; }

 private:
  FfmpegProcess() = default;
  void drain_error();

  pid_t pid_ = -1;
  int input_ = -1, output_ = -1, error_ = -1;
  std::string error_text_;
  std::vector<std::string> error_lines_;
};

// What ffmpeg's standard error tells about the run.
struct FfmpegStreamInfo {
  std::uint32_t width = 0, height = 0;
  double fps = 0.0;
  friend bool operator==(const FfmpegStreamInfo&, const FfmpegStreamInfo&) = default;
};
std::optional<double> parse_ffmpeg_duration(const std::string& line);
// The raw video output stream's size and rate, from a "Stream #0:0: Video: rawvideo ..." line.
std::optional<FfmpegStreamInfo> parse_ffmpeg_output_stream(const std::string& line);

// Cuts the frame command's output into RGB24 frames with timestamps from the stream's rate.
class FfmpegFrameReader {
 public:
  explicit FfmpegFrameReader(FfmpegProcess& process) : process_(process) {}
  struct Frame {
    std::vector<std::uint8_t> rgb;
    double timestamp = 0.0;
    std::uint32_t width = 0, height = 0;
  };
  enum class Event { Frame, End, Waiting };
  // Waits at most `wait_ms`; an error is a failure to read the output.
  std::expected<Event, std::string> next(Frame& frame, int wait_ms);
  std::optional<double> duration() const { return duration_; }

 private:
  void read_errors();
  FfmpegProcess& process_;
  std::optional<double> duration_;
  std::optional<FfmpegStreamInfo> stream_;
  bool in_output_ = false;
  std::vector<std::uint8_t> carry_;  // output read before the frame size was known
  std::size_t filled_ = 0;           // bytes of the frame being cut
  std::uint64_t frames_ = 0;
  bool ended_ = false;
};

// RGB24 to RGBA with alpha 255, pixel by pixel; `rgba` holds rgb.size() / 3 × 4 bytes.
void rgb_to_rgba(std::span<const std::uint8_t> rgb, std::uint8_t* rgba);

}  // namespace tarvel::desktop::media
