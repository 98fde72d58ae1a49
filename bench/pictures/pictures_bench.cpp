// Decoding 6000 × 4000 photo-like pictures with decode_image_bytes against a peer on the same
// file in the same run: libpng's simplified read for PNG, the `djpeg` and `dwebp` tools for JPEG
// and WebP (their process start is in their time, a few milliseconds of hundreds). The JPEG
// (4:2:0) also as the program decodes a picture it shows, once in a fresh process: the
// first_decode tool's first decode against a djpeg run of the file, one after the other.
#include <benchmark/benchmark.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <stb/stb_image_write.h>
#include <webp/encode.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "photo_jpeg.hpp"
#include "tarvel/plugins/image-element/loader.hpp"

namespace {

using tarvel::bench::append;
constexpr int kWidth = tarvel::bench::kPhotoWidth, kHeight = tarvel::bench::kPhotoHeight;
using tarvel::bench::photo_jpeg;
using tarvel::bench::photo_pixels;

const std::string& photo_png() {
  static const std::string file = [] {
    std::string out;
    stbi_write_png_to_func(&append, &out, kWidth, kHeight, 4, photo_pixels().data(), kWidth * 4);
    return out;
  }();
  return file;
}

const std::string& photo_webp() {
  static const std::string file = [] {
    std::uint8_t* encoded = nullptr;
    const std::size_t size = WebPEncodeRGBA(photo_pixels().data(), kWidth, kHeight, kWidth * 4, 80, &encoded);
    std::string out(reinterpret_cast<const char*>(encoded), size);
    WebPFree(encoded);
    return out;
  }();
  return file;
}

// The file written once where the tools read it.
std::string on_disk(const std::string& bytes, const char* name) {
  const std::string path = (std::filesystem::temp_directory_path() / name).string();
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

void decode(const std::string& file) {
  auto decoded = tarvel::plugin_image_element::decode_image_bytes(
      {reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
  if (!decoded) std::abort();
  benchmark::DoNotOptimize(decoded);
}

void BM_DecodeImageBytesJpeg(benchmark::State& state) {
  const std::string& file = photo_jpeg();
  for (auto _ : state) decode(file);
}
BENCHMARK(BM_DecodeImageBytesJpeg)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DjpegJpeg(benchmark::State& state) {
  const std::string command = "djpeg -ppm -outfile /dev/null " + on_disk(photo_jpeg(), "tarvel_bench.jpg");
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) std::abort();
}
BENCHMARK(BM_DjpegJpeg)->Unit(benchmark::kMillisecond)->Iterations(5);

#ifdef TARVEL_FIRST_DECODE
double median(std::vector<double> v) {
  std::ranges::sort(v);
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Runs `argv` to its end, its output read into `out`: the process's wall time in milliseconds.
double run_ms(std::vector<std::string> argv, std::string* out) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) std::abort();
  ::close(pipe_fds[1]);
  char buffer[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    if (out) out->append(buffer, std::size_t(n));
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  ::close(pipe_fds[0]);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  return ms;
}

// "first_vs_djpeg": the median first decode (the process's start and the file's reading aside)
// against the median djpeg run (its start in); "process_vs_djpeg" puts our process's start in too.
void BM_FirstDecodeFreshProcessVsDjpeg(benchmark::State& state) {
  const std::string path = on_disk(photo_jpeg(), "tarvel_bench.jpg");
  std::vector<double> firsts, processes, djpegs;
  for (auto _ : state) {
    std::string printed;
    processes.push_back(run_ms({TARVEL_FIRST_DECODE, path}, &printed));
    firsts.push_back(std::stod(printed));
    djpegs.push_back(run_ms({"djpeg", "-ppm", "-outfile", "/dev/null", path}, nullptr));
    state.SetIterationTime(firsts.back() / 1000);
  }
  state.counters["first_decode_ms"] = median(firsts);
  state.counters["process_ms"] = median(processes);
  state.counters["djpeg_ms"] = median(djpegs);
  state.counters["first_vs_djpeg"] = median(firsts) / median(djpegs);
  state.counters["process_vs_djpeg"] = median(processes) / median(djpegs);
}
BENCHMARK(BM_FirstDecodeFreshProcessVsDjpeg)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(15);
#endif

void BM_DecodeImageBytesWebp(benchmark::State& state) {
  const std::string& file = photo_webp();
  for (auto _ : state) decode(file);
}
BENCHMARK(BM_DecodeImageBytesWebp)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DwebpWebp(benchmark::State& state) {
  const std::string command = "dwebp -pam -o /dev/null " + on_disk(photo_webp(), "tarvel_bench.webp") + " 2>/dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) std::abort();
}
BENCHMARK(BM_DwebpWebp)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DecodeImageBytesPng(benchmark::State& state) {
  const std::string& file = photo_png();
  for (auto _ : state) {
    auto decoded = tarvel::plugin_image_element::decode_image_bytes(
        {reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(BM_DecodeImageBytesPng)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LibpngSimplifiedReadPng(benchmark::State& state) {
  const std::string& file = photo_png();
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, file.data(), file.size());
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    benchmark::DoNotOptimize(pixels.data());
    png_image_free(&image);
  }
}
BENCHMARK(BM_LibpngSimplifiedReadPng)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
