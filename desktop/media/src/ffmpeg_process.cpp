/*
 * Runs ffmpeg as a child process and turns its output into video frames. FfmpegProcess owns the
 * child and its three pipes; read_output() waits for picture bytes and collects log lines on the
 * way. FfmpegFrameReader takes the duration, frame size and rate from those lines, then cuts the
 * byte stream into frames of exactly that size. Bytes that arrive before the size is known are
 * carried over into the first frames. rgb_to_rgba() separately widens packed pixels to four bytes.
 */
#include "ffmpeg_process.hpp"

#include <fcntl.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

extern char** environ;

namespace tarvel::desktop::media {

namespace {

// A directory named ffmpeg is turned down, and the error_code overload makes a missing path simply
// false instead of throwing.
bool executable(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

std::string errno_text(int code) { return std::strerror(code); }

// Resetting to -1 makes a second close harmless, which kill_and_wait() relies on when it runs
// again from the destructor.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// A copy beside the running program wins over the search path.
std::expected<std::string, std::string> find_ffmpeg() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const auto beside = self.parent_path() / "ffmpeg";
    if (executable(beside)) return beside.string();
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  std::size_t at = 0;
  // The bound is inclusive so that the loop ends by stepping past the last entry: for "a:b" at
  // goes 0, 2, 4. An empty path gives one round with an empty entry, which is skipped.
  while (at <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string dir = dirs.substr(at, end - at);
    if (!dir.empty() && executable(std::filesystem::path(dir) / "ffmpeg")) return (std::filesystem::path(dir) / "ffmpeg").string();
    at = end + 1;
  }
  return std::unexpected(std::string("no ffmpeg beside the program or on the search path"));
}

// The path is used as given, without a search, and becomes the child's argv[0]. On failure every
// pipe end opened so far is closed again.
std::expected<FfmpegProcess, std::string> FfmpegProcess::spawn(const std::string& executable_path,
                                                              const std::vector<std::string>& arguments) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the parent's ends out of this and other children; the dup2 actions below
  // give the child its own 0, 1 and 2 without that flag.
  if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(errno_text(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    // Saved first, because the closes may overwrite errno.
    const int e = errno;
    ::close(in[0]), ::close(in[1]);
    return std::unexpected(errno_text(e));
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    return std::unexpected(errno_text(e));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(executable_path.c_str()));
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // The error code is the return value here, not errno.
  const int r = ::posix_spawn(&pid, executable_path.c_str(), &actions, nullptr, argv.data(), environ);
  // The parent then closes its copies of the child's ends. While it held a write end open, reading
  // the child's output would never reach the end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]), ::close(out[1]), ::close(err[1]);
  if (r != 0) {
    ::close(in[1]), ::close(out[0]), ::close(err[0]);
    return std::unexpected(errno_text(r));
  }
  FfmpegProcess process;
  process.pid_ = pid;
  // The write end of the child's stdin stays open until kill_and_wait(), so the child sees no end
  // of file there.
  process.input_ = in[1];
  process.output_ = out[0];
  process.error_ = err[0];
  ::fcntl(process.output_, F_SETFL, O_NONBLOCK);
  ::fcntl(process.output_, F_SETPIPE_SZ, 1 << 20);  // a few reads per frame (best effort)
  ::fcntl(process.error_, F_SETFL, O_NONBLOCK);
  return process;
}

FfmpegProcess::FfmpegProcess(FfmpegProcess&& other) noexcept
    : pid_(other.pid_), input_(other.input_), output_(other.output_), error_(other.error_),
      error_text_(std::move(other.error_text_)), error_lines_(std::move(other.error_lines_)) {
  // The moved-from object must own nothing, or its destructor would kill the child and close pipes
  // now held here.
  other.pid_ = -1;
  other.input_ = other.output_ = other.error_ = -1;
}

FfmpegProcess::~FfmpegProcess() { kill_and_wait(); }

void FfmpegProcess::kill_and_wait() {
  // The guard matters: kill() with -1 would signal every process this user may signal. Waiting
  // after the kill reaps the child, and clearing pid_ keeps a later call from hitting a reused id.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  close_fd(input_);
  close_fd(output_);
  close_fd(error_);
}

// Reads what is there without blocking and splits it into lines; an unfinished line stays in
// error_text_ for the next call.
void FfmpegProcess::drain_error() {
  if (error_ < 0) return;
  char chunk[4096];
  while (true) {
    const ssize_t n = ::read(error_, chunk, sizeof chunk);
    if (n > 0) {
      error_text_.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) close_fd(error_);
    break;  // EAGAIN or an error: try again later
  }
  std::size_t at = 0;
  while (true) {
    // ffmpeg ends its progress lines with a carriage return, so both characters split. The empty
    // piece inside a "\r\n" pair is dropped by the test below.
    const std::size_t end = error_text_.find_first_of("\r\n", at);
    if (end == std::string::npos) break;
    if (end > at) error_lines_.push_back(error_text_.substr(at, end - at));
    at = end + 1;
  }
  error_text_.erase(0, at);
  // Progress lines without an end would grow forever.
  if (error_text_.size() > 64 * 1024) error_text_.clear();
}

std::vector<std::string> FfmpegProcess::take_error_lines() {
  drain_error();
  return std::exchange(error_lines_, {});
}

// A result of 0 with ended false means nothing arrived yet, and 0 with ended true means the output
// is over. The span must not be empty, as a zero-byte read would look like the end.
std::expected<std::size_t, std::string> FfmpegProcess::read_output(std::span<std::uint8_t> into, int wait_ms,
                                                                   bool& ended) {
  ended = false;
  if (output_ < 0) {
    ended = true;
    return 0;
  }
  // The log pipe is polled and drained too, because ffmpeg would stall once that pipe filled up. A
  // wake-up from the log alone returns 0 before wait_ms has passed.
  pollfd fds[2] = {{output_, POLLIN, 0}, {error_, POLLIN, 0}};
  const int r = ::poll(fds, error_ >= 0 ? 2 : 1, wait_ms);
  if (r < 0 && errno != EINTR) return std::unexpected(errno_text(errno));
  drain_error();
  // A hang-up without data must still go on to read(), whose 0 is what reports the end.
  if (r <= 0 || !(fds[0].revents & (POLLIN | POLLHUP | POLLERR))) return 0;
  const ssize_t n = ::read(output_, into.data(), into.size());
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return 0;
    return std::unexpected(errno_text(errno));
  }
  if (n == 0) ended = true;
  return static_cast<std::size_t>(n);
}

std::expected<std::size_t, std::string> FfmpegProcess::read_output(std::vector<std::uint8_t>& into,
                                                                   std::size_t limit, int wait_ms, bool& ended) {
  // The vector grows by the limit, then shrinks to what came: 100 bytes held and 4000 read leave
  // 4100. On an error it returns to its old size.
  const std::size_t at = into.size();
  into.resize(at + limit);
  auto n = read_output(std::span(into).subspan(at), wait_ms, ended);
  into.resize(at + n.value_or(0));
  return n;
}

namespace {

// The line without ffmpeg's "[level] " prefix and its indentation. Tags of the file (a title,
// say) are printed with their own name first, so a tag that holds a copy of a stream line
// never starts like one.
std::string_view line_body(std::string_view line) {
  if (line.starts_with('[')) {
    const auto close = line.find("] ");
    if (close != std::string_view::npos) line.remove_prefix(close + 2);
  }
  while (line.starts_with(' ')) line.remove_prefix(1);
  return line;
}

// Bounds the buffer a parsed size can ask for: 16384 × 16384 × 3 is 805306368 bytes.
constexpr unsigned kMaxSide = 16384;

}  // namespace

// "Duration: 00:01:02.50, start: ..." gives 62.5. "N/A" fails the scan and gives nothing.
std::optional<double> parse_ffmpeg_duration(const std::string& line) {
  const std::string body(line_body(line));
  if (!body.starts_with("Duration: ")) return std::nullopt;
  unsigned hours = 0, minutes = 0;
  double seconds = 0;
  if (std::sscanf(body.c_str() + 10, "%u:%u:%lf", &hours, &minutes, &seconds) != 3) return std::nullopt;
  // %u accepts a minus sign and wraps to a huge number, which these limits reject; the negated
  // range test rejects NaN seconds as well.
  if (hours > 1'000'000 || minutes > 59 || !(seconds >= 0.0 && seconds < 60.0)) return std::nullopt;
  return hours * 3600.0 + minutes * 60.0 + seconds;
}

std::optional<FfmpegStreamInfo> parse_ffmpeg_output_stream(const std::string& line) {
  const std::string body(line_body(line));
  const auto video = body.find(": Video: rawvideo");
  if (!body.starts_with("Stream #") || video == std::string::npos) return std::nullopt;
  FfmpegStreamInfo info;
  // The first "W x H" with a non-zero width (the codec tag "0x…" has a zero one).
  for (std::size_t i = video; i < body.size(); ++i) {
    // A number counts only after a space or comma, so the scan can't begin in the middle of one.
    // The five-digit limit in the format keeps the values from overflowing.
    if (!std::isdigit(static_cast<unsigned char>(body[i])) || (body[i - 1] != ' ' && body[i - 1] != ',')) continue;
    unsigned w = 0, h = 0;
    if (std::sscanf(body.c_str() + i, "%5ux%5u", &w, &h) == 2 && w > 0 && h > 0) {
      info.width = w;
      info.height = h;
      break;
    }
  }
  if (info.width == 0 || info.width > kMaxSide || info.height > kMaxSide) return std::nullopt;
  // The frame rate proper is preferred and tbr is the fallback. For "29.97 fps" the number starts
  // after the last space before the unit.
  for (const char* unit : {" fps", " tbr"}) {
    const auto at = body.find(unit);
    if (at == std::string::npos || at == 0) continue;
    const auto start = body.rfind(' ', at - 1);
    if (start == std::string::npos) continue;
    const double fps = std::atof(body.c_str() + start + 1);
    if (fps > 0 && fps < 10'000) {
      info.fps = fps;
      break;
    }
  }
  // The rate must be positive, since next() divides by it for the timestamps.
  if (!(info.fps > 0)) info.fps = 25.0;
  return info;
}

// Order matters: a duration counts only before "Output #0", and a stream line only from there on.
// A raw video input would otherwise supply its own size in place of the output's.
void FfmpegFrameReader::read_errors() {
  for (const auto& line : process_.take_error_lines()) {
    if (!duration_ && !in_output_) duration_ = parse_ffmpeg_duration(line);
    if (line_body(line).starts_with("Output #0")) in_output_ = true;
    if (in_output_ && !stream_) stream_ = parse_ffmpeg_output_stream(line);
  }
}

// Progress on a frame is kept in filled_ between calls, so after Waiting the caller must pass the
// same frame again, with its buffer untouched. wait_ms bounds each wait for data rather than the
// whole call, which loops while bytes keep coming.
std::expected<FfmpegFrameReader::Event, std::string> FfmpegFrameReader::next(Frame& frame, int wait_ms) {
  while (true) {
    read_errors();
    if (stream_) {
      // Each frame is read straight into the caller's buffer, kept from frame to frame.
      const std::size_t size = std::size_t{stream_->width} * stream_->height * 3;
      if (frame.rgb.size() != size) frame.rgb.resize(size);
      // Carried bytes precede anything still in the pipe, so they go first. With 6-byte frames and
      // 15 carried bytes, two frames come from the carry and the third starts with 3 bytes, the
      // rest read from the process.
      if (!carry_.empty() && filled_ == 0) {
        const std::size_t n = std::min(size, carry_.size());
        std::copy_n(carry_.begin(), n, frame.rgb.begin());
        carry_.erase(carry_.begin(), carry_.begin() + static_cast<std::ptrdiff_t>(n));
        filled_ = n;
      }
      if (filled_ == size) {
        filled_ = 0;
        frame.width = stream_->width;
        frame.height = stream_->height;
        // Time counts from the first frame of this run, without any start offset given to ffmpeg:
        // frame number 50 at 25 fps is at 2.0 s.
        frame.timestamp = double(frames_++) / stream_->fps;
        return Event::Frame;
      }
      // Checked only after the carry has been used up, so whole frames in it are still delivered;
      // a partial last frame is dropped.
      if (ended_) return Event::End;
      bool ended = false;
      auto got = process_.read_output(std::span(frame.rgb).subspan(filled_), wait_ms, ended);
      if (!got) return std::unexpected(got.error());
      if (ended) {
        ended_ = true;
        continue;
      }
      if (*got == 0) return Event::Waiting;
      filled_ += *got;
      continue;
    }
    if (ended_) return Event::End;
    bool ended = false;
    // The size isn't known yet, so the bytes wait in carry_ until the stream line has been parsed.
    auto got = process_.read_output(carry_, 65536, wait_ms, ended);
    if (!got) return std::unexpected(got.error());
    if (ended) {
      ended_ = true;
      read_errors();
      continue;
    }
    if (*got == 0) return Event::Waiting;
  }
}

namespace {

// A word per pixel: its three bytes and the next pixel's first, which the alpha replaces.
void rgb_to_rgba_words(const std::uint8_t* from, std::uint8_t* to, std::size_t pixels) {
  // The alpha is set in the word's top byte, which is the fourth byte in memory only on a
  // little-endian machine.
  static_assert(std::endian::native == std::endian::little);
  for (std::size_t i = 0; i + 1 < pixels; ++i) {
    std::uint32_t word;
    std::memcpy(&word, from + i * 3, 4);
    word |= 0xff000000u;
    std::memcpy(to + i * 4, &word, 4);
  }
  // The last pixel is copied byte by byte, because a four-byte load there would read one byte past
  // the input.
  if (pixels > 0) {
    const std::size_t i = pixels - 1;
    to[i * 4] = from[i * 3];
    to[i * 4 + 1] = from[i * 3 + 1];
    to[i * 4 + 2] = from[i * 3 + 2];
    to[i * 4 + 3] = 255;
  }
}

#if defined(__x86_64__)
// Sixteen pixels a step: four 16-byte loads of which each holds four pixels (and a spare
// pixel's bytes), spread to 4 bytes a pixel by one byte shuffle.
__attribute__((target("ssse3"))) std::size_t rgb_to_rgba_shuffled(const std::uint8_t* from, std::uint8_t* to,
                                                                   std::size_t pixels) {
  // Each -1 makes the shuffle write a zero byte, which the alpha mask then fills with 255.
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
  // The loop condition needs 52 input bytes for the first step, so 18 pixels (54 bytes) are the
  // fewest that get one; 17 (51 bytes) go entirely to the word loop.
  std::size_t i = 0;
  // The last load of a step reads 4 bytes past its pixels.
  for (; (i + 16) * 3 + 4 <= pixels * 3; i += 16) {
    for (std::size_t k = 0; k < 4; ++k) {
      // Each load moves on by 12 input bytes and each store by 16 output bytes, four pixels either
      // way.
      const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + (i + k * 4) * 3));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + (i + k * 4) * 4), _mm_or_si128(_mm_shuffle_epi8(in, spread), alpha));
    }
  }
  return i;
}
#endif

}  // namespace

// The target needs four bytes for each whole pixel; one or two stray bytes at the end of the input
// are ignored.
void rgb_to_rgba(std::span<const std::uint8_t> rgb, std::uint8_t* rgba) {
  const std::size_t pixels = rgb.size() / 3;
  std::size_t done = 0;
#if defined(__x86_64__)
  // The processor is asked once. Running the shuffled version without SSSE3 would stop the program
  // with an illegal instruction.
  static const bool shuffles = __builtin_cpu_supports("ssse3");
  if (shuffles) done = rgb_to_rgba_shuffled(rgb.data(), rgba, pixels);
#endif
  // Finishes what the shuffle left over, or does everything when it didn't run.
  rgb_to_rgba_words(rgb.data() + done * 3, rgba + done * 4, pixels - done);
}

}  // namespace tarvel::desktop::media
