// Video playback of a generated 720p30 clip with sound for 10 s on SDL's disk driver (real
// time): the share of its 300 frames shown, and the CPU time of the player (its own threads
// and both ffmpeg children) against ffmpeg's own rawvideo decode of the same clip, that
// decode through a pipe, and that decode read through a pipe at the clip's pace.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tarvel/desktop/media/video_playback.hpp"

namespace {

using tarvel::desktop::media::advance_video_playback;

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

const std::string& clip() {
  static const std::string path = [] {
    const std::string p = "/tmp/tarvel-bench-720p30-" + std::to_string(getpid()) + ".mp4";
    const std::string command = std::string(TARVEL_FFMPEG) +
                                " -y -loglevel error -f lavfi -i testsrc2=s=1280x720:r=30:d=10 -f lavfi -i "
                                "sine=frequency=440:duration=10 -c:v libx264 -preset veryfast -pix_fmt yuv420p "
                                "-c:a aac '" + p + "' </dev/null";
    if (std::system(command.c_str()) != 0) return std::string();
    // The path string is gone by the time exit handlers run: keep a copy of its own.
    static char made[256];
    std::snprintf(made, sizeof made, "%s", p.c_str());
    std::atexit([] { std::remove(made); });
    return p;
  }();
  return path;
}

// What the player costs beyond ffmpeg's decode: its frames shown and its CPU over the decode's,
// written to /dev/null (the peer) and through a pipe to a reader that only copies it out (the
// floor of any player that takes frames from a pipe).
double decode_cpu = 0.0, piped_decode_cpu = 0.0;

double ffmpeg_decode_cpu(const std::string& output) {
  const double before = cpu_seconds(RUSAGE_CHILDREN);
  const std::string command = std::string(TARVEL_FFMPEG) + " -loglevel error -i '" + clip() +
                              "' -f rawvideo -pix_fmt rgb24 - </dev/null " + output;
  if (std::system(command.c_str()) != 0) return 0.0;
  return cpu_seconds(RUSAGE_CHILDREN) - before;
}

void BM_FfmpegRawvideoDecode(benchmark::State& state) {
  if (clip().empty()) return state.SkipWithError("no clip");
  for (auto _ : state)
    if (!((decode_cpu = ffmpeg_decode_cpu("> /dev/null")) > 0)) return state.SkipWithError("ffmpeg failed");
  state.counters["cpu_s"] = decode_cpu;
}

void BM_FfmpegRawvideoDecodeThroughAPipe(benchmark::State& state) {
  if (clip().empty()) return state.SkipWithError("no clip");
  for (auto _ : state)
    if (!((piped_decode_cpu = ffmpeg_decode_cpu("| cat > /dev/null")) > 0)) return state.SkipWithError("ffmpeg failed");
  state.counters["cpu_s"] = piped_decode_cpu;
}

// The floor of a player fed by the frame pipe: ffmpeg's decode into a 1 MiB pipe read frame by
// frame at the clip's 30 frames a second, the reader only copying the bytes out.
double paced_decode_cpu = 0.0;

void BM_FfmpegRawvideoDecodePacedThroughAPipe(benchmark::State& state) {
  if (clip().empty()) return state.SkipWithError("no clip");
  for (auto _ : state) {
    const double self_before = cpu_seconds(RUSAGE_SELF), children_before = cpu_seconds(RUSAGE_CHILDREN);
    const std::string command = std::string(TARVEL_FFMPEG) + " -loglevel error -i '" + clip() +
                                "' -f rawvideo -pix_fmt rgb24 - </dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return state.SkipWithError("ffmpeg failed");
    const int fd = ::fileno(pipe);
    ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    std::vector<std::uint8_t> frame(1280u * 720u * 3u);
    std::size_t filled = 0, frames = 0;
    const auto start = std::chrono::steady_clock::now();
    while (true) {
      const ssize_t n = ::read(fd, frame.data() + filled, frame.size() - filled);
      if (n <= 0) break;
      filled += std::size_t(n);
      if (filled < frame.size()) continue;
      filled = 0;
      ++frames;
      std::this_thread::sleep_until(start + std::chrono::microseconds(frames * 1'000'000 / 30));
    }
    ::pclose(pipe);
    if (frames != 300) return state.SkipWithError("ffmpeg gave other than 300 frames");
    paced_decode_cpu = (cpu_seconds(RUSAGE_SELF) - self_before) + (cpu_seconds(RUSAGE_CHILDREN) - children_before);
  }
  state.counters["cpu_s"] = paced_decode_cpu;
  if (decode_cpu > 0) state.counters["cpu_vs_ffmpeg_decode"] = paced_decode_cpu / decode_cpu;
}

void BM_VideoPlayback720p30WithSound(benchmark::State& state) {
  if (clip().empty()) return state.SkipWithError("no clip");
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  std::ifstream in(clip(), std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  double shown_share = 0.0, cpu = 0.0, self_cpu = 0.0;
  for (auto _ : state) {
    const double self_before = cpu_seconds(RUSAGE_SELF), children_before = cpu_seconds(RUSAGE_CHILDREN);
    tarvel::desktop::media::play_video_from_start(1, bytes, 10.0f);
    std::uint64_t shown = 0, last = 0;
    // The application's 16 ms tick while a video plays, until the run ends itself.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (tarvel::desktop::media::active_video_entity() && std::chrono::steady_clock::now() < limit) {
      advance_video_playback();
      const std::uint64_t counter = tarvel::desktop::media::video_frame_counter();
      if (counter != last) shown += counter > last ? counter - last : counter;
      last = counter;
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    tarvel::desktop::media::stop_video();
    // The children are reaped by their threads; give them a moment so their time is counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    shown_share = double(shown) / 300.0;
    self_cpu = cpu_seconds(RUSAGE_SELF) - self_before;
    cpu = self_cpu + (cpu_seconds(RUSAGE_CHILDREN) - children_before);
  }
  state.counters["frames_shown_pct"] = shown_share * 100.0;
  state.counters["cpu_s"] = cpu;
  state.counters["own_cpu_s"] = self_cpu;
  if (decode_cpu > 0) state.counters["cpu_vs_ffmpeg_decode"] = cpu / decode_cpu;
  if (piped_decode_cpu > 0) state.counters["cpu_vs_piped_decode"] = cpu / piped_decode_cpu;
  if (paced_decode_cpu > 0) state.counters["cpu_vs_paced_pipe"] = cpu / paced_decode_cpu;
}

BENCHMARK(BM_FfmpegRawvideoDecode)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegRawvideoDecodeThroughAPipe)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegRawvideoDecodePacedThroughAPipe)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoPlayback720p30WithSound)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
