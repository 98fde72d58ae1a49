// The frames that yield pixels, against rlottie drawing the same frames into a buffer of the same
// size, in one run: a steady playing frame of the 40-layer document shown at 512, 128 and 64
// pixels on a board of that size, and of 12 morphing paths at 300; and the first picture of a
// document (read, prepared, drawn and shown) against rlottie's load and frame 0. A frame is the
// world pass, the board pass and a wait for the device; the element plays at twice the
// document's 30 frames a second, so every frame at 60 a second shows the next frame of the
// animation. Pictures are drawn as the program draws them, off the frame on the picture workers.
// - Paced: frames on the program's 60 Hz ticks, the plugin's clock at the tick; a playing
//   element's next frame is drawn ahead once it shows its frame. A frame's time runs from its
//   tick to the end of the frame that shows its picture: a tick whose picture is not back yet
//   waits for the next ticks, and all of that counts.
// - Drawn when due (no drawing ahead, frames back to back): from the drawing handed out to the
//   end of the frame that shows it, what an element waits for when its next frame was not
//   foreseen.
// rlottie draws on worker threads: compare real time.

#include <benchmark/benchmark.h>

#include <rlottie.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench_board.hpp"
#include "bench_documents.hpp"

namespace {

using namespace tarvel;
using plugin_animation::bench::BenchBoard;

// The document playing in an element filling a board of the benchmark's side.
void play_on(BenchBoard& board, std::uint32_t side, const std::string& text) {
  board.deliver("bench.json", text);
  board.spawn({{"type", "animation"}, {"filePath", "bench.json"}, {"x", side / 2.0}, {"y", side / 2.0},
               {"size", side}, {"playing", true}, {"speed", 2}});
  board.draw_off_frame();
}

void playing_frames(benchmark::State& state, const std::string& text) {
  const auto side = static_cast<std::uint32_t>(state.range(0));
  BenchBoard board(side, side);
  play_on(board, side, text);
  board.animation->draw_ahead = false;
  for (int i = 0; i < 3; ++i) {
    (void)board.frame();
    (void)board.until_pixels();
  }
  if (!board.animation->playable("bench.json")) {
    state.SkipWithError("the document does not play");
    return;
  }
  const auto drawn = board.animation->pictures_drawn;
  for (auto _ : state) {
    (void)board.frame();
    const auto seconds = board.until_pixels();
    if (!seconds) {
      state.SkipWithError("no picture drawn");
      return;
    }
    state.SetIterationTime(*seconds);
  }
  state.counters["pictures_per_frame"] = double(board.animation->pictures_drawn - drawn) / double(state.iterations());
}

void paced_frames(benchmark::State& state, const std::string& text) {
  using namespace std::chrono;
  const auto side = static_cast<std::uint32_t>(state.range(0));
  BenchBoard board(side, side);
  play_on(board, side, text);
  const auto start = steady_clock::now();
  const duration<double> period(1.0 / 60.0);
  std::int64_t ticks = 0;
  // The next tick: waits for it, then runs its frame at it.
  const auto tick = [&] {
    const auto due = start + duration_cast<steady_clock::duration>(period * double(++ticks));
    std::this_thread::sleep_until(due);
    board.now = 1000.0 + duration<double, std::milli>(due - start).count();
    (void)board.frame(0.0);
    return due;
  };
  // Until the first pictures are shown (a second at most).
  for (int i = 0; i < 60 && (i < 10 || !board.shows_its_frames()); ++i) (void)tick();
  if (!board.animation->playable("bench.json") || !board.shows_its_frames()) {
    state.SkipWithError("the document does not play");
    return;
  }
  const auto drawn = board.animation->pictures_drawn;
  std::int64_t waited = 0;
  for (auto _ : state) {
    const auto due = tick();
    while (!board.shows_its_frames()) {
      ++waited;
      (void)tick();
    }
    state.SetIterationTime(duration<double>(steady_clock::now() - due).count());
  }
  state.counters["pictures_per_frame"] = double(board.animation->pictures_drawn - drawn) / double(state.iterations());
  state.counters["ticks_waited"] = double(waited) / double(state.iterations());
}

void rlottie_frames(benchmark::State& state, const std::string& text, const std::string& key) {
  const auto side = static_cast<std::size_t>(state.range(0));
  auto animation = rlottie::Animation::loadFromData(text, key, "", false);
  if (!animation) {
    state.SkipWithError("rlottie does not read the document");
    return;
  }
  std::vector<std::uint32_t> buffer(side * side);
  const std::size_t total = animation->totalFrame();
  std::size_t i = 0;
  for (auto _ : state) {
    animation->renderSync(i++ % total, rlottie::Surface(buffer.data(), side, side, side * 4));
    benchmark::DoNotOptimize(buffer.data());
  }
}

void BM_PlayingFrame40Layers(benchmark::State& state) {
  playing_frames(state, plugin_animation::bench::shape_layers_document());
}
BENCHMARK(BM_PlayingFrame40Layers)->Arg(512)->Arg(128)->Arg(64)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_PacedFrame40Layers(benchmark::State& state) { paced_frames(state, plugin_animation::bench::shape_layers_document()); }
BENCHMARK(BM_PacedFrame40Layers)->Arg(512)->Arg(128)->Arg(64)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_RlottieFrame40Layers(benchmark::State& state) {
  rlottie_frames(state, plugin_animation::bench::shape_layers_document(), "frame_40_" + std::to_string(state.range(0)));
}
BENCHMARK(BM_RlottieFrame40Layers)->Arg(512)->Arg(128)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlayingFrameMorphingPaths(benchmark::State& state) {
  playing_frames(state, plugin_animation::bench::morphing_paths_document());
}
BENCHMARK(BM_PlayingFrameMorphingPaths)->Arg(300)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_PacedFrameMorphingPaths(benchmark::State& state) {
  paced_frames(state, plugin_animation::bench::morphing_paths_document());
}
BENCHMARK(BM_PacedFrameMorphingPaths)->Arg(300)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_RlottieFrameMorphingPaths(benchmark::State& state) {
  rlottie_frames(state, plugin_animation::bench::morphing_paths_document(), "frame_morph");
}
BENCHMARK(BM_RlottieFrameMorphingPaths)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each round delivers the document under a new name and shows one element of it at 512.
void BM_FirstPicture40Layers(benchmark::State& state) {
  BenchBoard board(512, 512);
  board.draw_off_frame();
  (void)board.frame();
  std::optional<core::Entity> shown;
  std::int64_t round = 0;
  std::uint32_t drawn = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (shown) (void)board.host->world.world_despawn(*shown);
    board.animation->models.clear();
    (void)board.frame();
    const std::string path = "first" + std::to_string(round++) + ".json";
    std::string text = plugin_animation::bench::shape_layers_document();
    const auto before = board.animation->pictures_drawn;
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    board.deliver(path, std::move(text));
    shown = board.spawn({{"type", "animation"}, {"filePath", path}, {"x", 256}, {"y", 256}, {"size", 512}, {"playing", false}});
    (void)board.frame();
    (void)board.until_pixels();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    drawn += board.animation->pictures_drawn - before;
  }
  state.counters["pictures_per_round"] = double(drawn) / double(state.iterations());
}
BENCHMARK(BM_FirstPicture40Layers)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_RlottieFirstPicture40Layers(benchmark::State& state) {
  std::vector<std::uint32_t> buffer(512 * 512);
  std::int64_t round = 0;
  for (auto _ : state) {
    auto animation = rlottie::Animation::loadFromData(plugin_animation::bench::shape_layers_document(),
                                                      "first_" + std::to_string(round++), "", false);
    if (!animation) {
      state.SkipWithError("rlottie does not read the document");
      return;
    }
    animation->renderSync(0, rlottie::Surface(buffer.data(), 512, 512, 512 * 4));
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_RlottieFirstPicture40Layers)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
