// 100 animation elements in view (the palette's five files, twenty elements each) on the real host
// and the headless device: a frame of the board while they all play, against the same board with
// every element paused, its frame forced by a camera nudge so that the same instances are drawn.
// A frame is the world pass, the board pass into a 1280 × 720 texture and a wait for the device;
// the plugin's clock moves 1/60 s a frame. Compare real time (llvmpipe draws on its own threads).

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "bench_board.hpp"

namespace {

using namespace tarvel;
using plugin_animation::bench::set_up_failed;

constexpr std::uint32_t kBoardWidth = 1280;
constexpr std::uint32_t kBoardHeight = 720;

std::string read_palette_file(const std::string& name) {
  std::ifstream in(std::string(TARVEL_LOTTIE_FIXTURES) + "/palette/" + name);
  if (!in) set_up_failed("no fixture " + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct AnimationBoard : plugin_animation::bench::BenchBoard {
  explicit AnimationBoard(bool playing) : BenchBoard(kBoardWidth, kBoardHeight) {
    const char* files[] = {"Chemistry.json", "Management.json", "Paper_plane.json", "laughing cat.json", "No Internet.json"};
    for (const char* file : files) deliver(file, read_palette_file(file));
    // A 20 × 5 grid of 60-unit elements, every one in view.
    for (int i = 0; i < 100; ++i) {
      spawn({{"type", "animation"}, {"filePath", files[i % 5]}, {"x", 40 + (i % 20) * 62},
             {"y", 60 + (i / 20) * 130}, {"size", 60}, {"playing", playing}});
    }
    (void)frame();
    for (const char* file : files) {
      if (!animation->playable(file)) set_up_failed("the palette did not read");
    }
  }
};

void BM_HundredAnimationsPlaying(benchmark::State& state) {
  AnimationBoard board(true);
  std::size_t items = 0;
  const auto uploads = board.animation->uploads;
  for (auto _ : state) items = board.frame();
  state.counters["items"] = double(items);
  state.counters["uploads"] = double(board.animation->uploads - uploads);
}
BENCHMARK(BM_HundredAnimationsPlaying)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the same board paused, each frame forced by nudging the camera by a hundredth of a unit.
void BM_HundredAnimationsPaused(benchmark::State& state) {
  AnimationBoard board(false);
  std::size_t items = 0;
  std::int64_t i = 0;
  const float x = board.camera.x;
  for (auto _ : state) {
    board.camera.x = x + (i++ % 2 == 0 ? 0.01f : 0.0f);
    items = board.frame();
  }
  state.counters["items"] = double(items);
}
BENCHMARK(BM_HundredAnimationsPaused)->Unit(benchmark::kMillisecond)->UseRealTime();



// Two palette animations of 200 units in view on a 1280 × 720 board, frames at the display's
// 60 a second, drawn as on a software device today (pictures) and with the shader from every
// frame baked up front: `cores` is the process's CPU time (every thread, llvmpipe's too, from
// /proc/self/stat) per second of such frames.
double process_cpu_seconds() {
  std::ifstream in("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  return (utime + stime) / double(sysconf(_SC_CLK_TCK));
}

void two_palette_animations(benchmark::State& state, plugin_animation::FrameDrawing drawing) {
  plugin_animation::bench::BenchBoard board(kBoardWidth, kBoardHeight);
  board.animation->drawing = drawing;
  for (const char* file : {"Chemistry.json", "Management.json"}) board.deliver(file, read_palette_file(file));
  board.spawn({{"type", "animation"}, {"filePath", "Chemistry.json"}, {"x", 400}, {"y", 360}, {"size", 200}});
  board.spawn({{"type", "animation"}, {"filePath", "Management.json"}, {"x", 800}, {"y", 360}, {"size", 200}});
  for (int i = 0; i < 3; ++i) (void)board.frame();
  const double cpu0 = process_cpu_seconds();
  for (auto _ : state) benchmark::DoNotOptimize(board.frame());
  const double per_frame = (process_cpu_seconds() - cpu0) / double(state.iterations());
  state.counters["cores"] = per_frame * 60.0;
}

void BM_TwoPaletteAnimationsPictures(benchmark::State& state) {
  two_palette_animations(state, plugin_animation::FrameDrawing::Pictures);
}
BENCHMARK(BM_TwoPaletteAnimationsPictures)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_TwoPaletteAnimationsShader(benchmark::State& state) {
  two_palette_animations(state, plugin_animation::FrameDrawing::Shader);
}
BENCHMARK(BM_TwoPaletteAnimationsShader)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
