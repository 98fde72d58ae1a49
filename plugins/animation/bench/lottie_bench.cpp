// Reading a large Lottie file (about 3 MB: 400 shape layers with keyframed transforms and
// groups of paths, fills and strokes, in a precomposition as well) into the document model,
// beside nlohmann::json::parse of the same text into a plain tree, in the same run.

#include <benchmark/benchmark.h>

#include <rlottie.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/animation/lottie/layers.hpp"
#include "tarvel/plugins/animation/lottie/reader.hpp"
#include "tarvel/plugins/animation/renderer_sdf/bake_frame.hpp"
#include "tarvel/plugins/animation/renderer_sdf/composition_bake.hpp"
#include "tarvel/plugins/animation/picture/frame_raster.hpp"
#include "tarvel/utils/tasks/runtime.hpp"
#include "bench_documents.hpp"

namespace {

using nlohmann::json;

json keyframed(int n, int dims) {
  json keys = json::array();
  for (int i = 0; i < n; ++i) {
    json s = json::array();
    for (int d = 0; d < dims; ++d) s.push_back(i * 1.5 + d);
    keys.push_back({{"t", i * 4}, {"s", s}, {"i", {{"x", {0.42}}, {"y", {0.0}}}}, {"o", {{"x", {0.58}}, {"y", {1.0}}}}});
  }
  return {{"a", 1}, {"k", keys}};
}

json path_value(int points) {
  json v = json::array(), in = json::array(), out = json::array();
  for (int i = 0; i < points; ++i) {
    v.push_back({i * 3.25, i * -1.5});
    in.push_back({-1.125, 0.5});
    out.push_back({1.125, -0.5});
  }
  return {{"c", true}, {"v", v}, {"i", in}, {"o", out}};
}

json layer(int index) {
  json items = json::array();
  for (int g = 0; g < 3; ++g) {
    items.push_back({{"ty", "sh"}, {"nm", "path"}, {"ks", {{"a", 0}, {"k", path_value(24)}}}});
    items.push_back({{"ty", "fl"}, {"c", {{"a", 0}, {"k", {0.2, 0.4, 0.6, 1}}}}, {"o", {{"a", 0}, {"k", 100}}}});
    items.push_back({{"ty", "st"}, {"c", {{"a", 0}, {"k", {0, 0, 0, 1}}}}, {"o", {{"a", 0}, {"k", 100}}},
                     {"w", keyframed(4, 1)}, {"lc", 2}, {"lj", 2}});
    items.push_back({{"ty", "tr"}, {"p", {{"a", 0}, {"k", {0, 0}}}}, {"s", {{"a", 0}, {"k", {100, 100}}}}});
  }
  return {{"ddd", 0}, {"ind", index}, {"ty", 4}, {"nm", "Layer " + std::to_string(index)}, {"sr", 1},
          {"ks", {{"o", keyframed(6, 1)}, {"r", keyframed(6, 1)}, {"p", keyframed(8, 3)}, {"a", {{"a", 0}, {"k", {0, 0, 0}}}},
                  {"s", keyframed(4, 3)}}},
          {"ao", 0}, {"ip", 0}, {"op", 120}, {"st", 0}, {"bm", 0},
          {"shapes", {{{"ty", "gr"}, {"nm", "Group"}, {"it", items}}}}};
}

const std::string& large_document() {
  static const std::string text = [] {
    json layers = json::array(), inner = json::array();
    for (int i = 0; i < 360; ++i) layers.push_back(layer(i));
    for (int i = 0; i < 40; ++i) inner.push_back(layer(i));
    json doc{{"v", "5.7.4"}, {"fr", 60}, {"ip", 0}, {"op", 120}, {"w", 1920}, {"h", 1080}, {"nm", "bench"},
             {"ddd", 0}, {"assets", {{{"id", "comp_0"}, {"layers", inner}}}}, {"layers", layers},
             {"markers", json::array()}};
    return doc.dump();
  }();
  return text;
}

void BM_ParseLottieAnimation(benchmark::State& state) {
  const std::string& text = large_document();
  for (auto _ : state) {
    auto doc = tarvel::plugin_animation::lottie::parse_lottie_animation(text);
    if (!doc) state.SkipWithError(doc.error().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseLottieAnimation)->Unit(benchmark::kMillisecond);

// The peer: the same text into a plain tree.
void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = large_document();
  for (auto _ : state) {
    json tree = json::parse(text);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace

// The parts of the player on the bench's document of 40 shape layers at 512 × 512: one frame
// baked (curves and path records, no pixels; the frames that yield pixels are timed against
// rlottie in frame_bench.cpp), and every frame of the composition baked with its grids for the
// shader beside rlottie drawing every frame. Both sides alternate between two frames, since
// rlottie skips its update when asked for the frame it drew last. rlottie rasterises on worker
// threads, so compare real time.
namespace {

using tarvel::plugin_animation::bench::shape_layers_document;

tarvel::plugin_animation::lottie::PreparedAnimation prepared_shape_layers() {
  auto doc = tarvel::plugin_animation::lottie::parse_lottie_animation(shape_layers_document());
  if (!doc) {
    std::fprintf(stderr, "bench document does not read: %s\n", doc.error().c_str());
    std::exit(1);
  }
  return tarvel::plugin_animation::lottie::prepare_animation(*doc);
}

void BM_BakeFrame(benchmark::State& state) {
  namespace sdf = tarvel::plugin_animation::renderer_sdf;
  const auto doc = prepared_shape_layers();
  std::vector<sdf::Vec2> curves;
  std::vector<sdf::PathGpu> paths;
  std::int64_t i = 0;
  for (auto _ : state) {
    curves.clear();
    paths.clear();
    auto budget = sdf::unlimited_budget();
    sdf::bake_frame(doc.layers, doc, float(30 + i++ % 2), sdf::Affine{}, 1.0f, curves, paths, doc.width, doc.height, budget);
    benchmark::DoNotOptimize(paths.data());
  }
  state.counters["paths"] = double(paths.size());
  state.counters["curves"] = double(curves.size() / 3);
}
BENCHMARK(BM_BakeFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

// rlottie's animation of the document, or none with the benchmark skipped.
std::unique_ptr<rlottie::Animation> rlottie_document(benchmark::State& state, const std::string& key) {
  auto animation = rlottie::Animation::loadFromData(shape_layers_document(), key, "", false);
  if (!animation) state.SkipWithError("rlottie does not read the document");
  return animation;
}

void rlottie_draw(rlottie::Animation& animation, std::size_t frame, std::vector<std::uint32_t>& buffer) {
  animation.renderSync(frame, rlottie::Surface(buffer.data(), 512, 512, 512 * 4));
  benchmark::DoNotOptimize(buffer.data());
}

void BM_RlottieRenderFrame(benchmark::State& state) {
  auto animation = rlottie_document(state, "bench_frame");
  if (!animation) return;
  std::vector<std::uint32_t> buffer(512 * 512);
  std::int64_t i = 0;
  for (auto _ : state) rlottie_draw(*animation, std::size_t(30 + i++ % 2), buffer);
  // What it drew, to show that it drew the document.
  state.counters["covered"] = double(std::count_if(buffer.begin(), buffer.end(), [](std::uint32_t p) { return (p >> 24) != 0; }));
}
BENCHMARK(BM_RlottieRenderFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BakeComposition(benchmark::State& state) {
  namespace sdf = tarvel::plugin_animation::renderer_sdf;
  const auto doc = prepared_shape_layers();
  std::size_t frames = 0;
  for (auto _ : state) {
    auto arrays = sdf::bake_composition_arrays(doc, sdf::CompositionLimits{});
    if (!arrays) {
      state.SkipWithError(arrays.error().c_str());
      return;
    }
    frames = arrays->frames.size();
    benchmark::DoNotOptimize(arrays->grid.data());
  }
  state.counters["frames"] = double(frames);
}
BENCHMARK(BM_BakeComposition)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RlottieRenderAllFrames(benchmark::State& state) {
  auto animation = rlottie_document(state, "bench_all");
  if (!animation) return;
  std::vector<std::uint32_t> buffer(512 * 512);
  const std::size_t total = animation->totalFrame();
  for (auto _ : state) {
    for (std::size_t f = 0; f < total; ++f) rlottie_draw(*animation, f, buffer);
  }
  state.counters["frames"] = double(total);
}
BENCHMARK(BM_RlottieRenderAllFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The picture alone, drawn from one baked frame of the 40-layer document: by the caller, and in
// bands on a runtime with a worker a core (the caller's thread waits), beside rlottie's frame.
namespace {

void draw_picture(benchmark::State& state, tarvel::utils::tasks::Runtime* helpers) {
  namespace sdf = tarvel::plugin_animation::renderer_sdf;
  const auto doc = prepared_shape_layers();
  std::vector<sdf::Vec2> curves;
  std::vector<sdf::PathGpu> paths;
  auto budget = sdf::unlimited_budget();
  sdf::bake_frame(doc.layers, doc, 30.0f, sdf::Affine{}, 1.0f, curves, paths, doc.width, doc.height, budget);
  tarvel::plugin_animation::picture::FrameRasterizer rasterizer;
  tarvel::plugin_animation::picture::FramePixels pixels;
  const auto side = static_cast<std::uint32_t>(state.range(0));
  for (auto _ : state) {
    (void)rasterizer.draw(curves, paths, side, side, pixels, helpers);
    benchmark::DoNotOptimize(pixels.rgba.data());
  }
}

void BM_DrawPictureAlone(benchmark::State& state) { draw_picture(state, nullptr); }
BENCHMARK(BM_DrawPictureAlone)->Arg(512)->Arg(128)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_DrawPictureInBands(benchmark::State& state) {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 2;
  tarvel::utils::tasks::Runtime runtime({.worker_threads = std::size_t(std::max(cores - 1, 1))});
  draw_picture(state, &runtime);
}
BENCHMARK(BM_DrawPictureInBands)->Arg(512)->Arg(128)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
