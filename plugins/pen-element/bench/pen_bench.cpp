// The frame that first shows a pen stroke a peer wrote, against the same frame for an ordinary
// stroke on the same board: the stroke read from its component, prepared with its grid and
// uploaded, the board drawn and the device waited for, on the headless device. Scribbles of
// 10,000 and 100,000 points back and forth over 40 × 40 units, at zoom 1 and zoomed in until
// the scribble fills the view. Compare the medians of one run:
//   --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>

#include <cmath>

#include "tarvel/utils/json.hpp"

#include "headless_board.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/plugins/pen-element/register.hpp"
#include "tarvel/plugins/pen-element/render_plugin.hpp"
#include "tarvel/plugins/pen-element/sdf_stroke_gpu.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;

constexpr const char* kKey = "pen.element.geometry";

// `points` back and forth over 40 × 40 from (x, y): every pass crosses the whole square.
json scribble(int points, float x, float y) {
  json pts = json::array();
  std::uint32_t seed = 1;
  for (int i = 0; i < points; ++i) {
    seed = seed * 1664525u + 1013904223u;
    pts.push_back({x + float(i % 2) * 40.0f, y + 40.0f * float(seed >> 8) / float(1u << 24)});
  }
  return json{{"type", kKey}, {"points", std::move(pts)}, {"thickness", 2.0}};
}

// A short wavy stroke of 60 points at (x, y).
json ordinary(float x, float y) {
  json pts = json::array();
  for (int i = 0; i < 60; ++i) pts.push_back({x + float(i) * 2.0f, y + 6.0f * std::sin(float(i) * 0.3f)});
  return json{{"type", kKey}, {"points", std::move(pts)}, {"thickness", 2.0}};
}

// 200 ordinary strokes in view around the square at (600, 300).
struct PenBoard : bench::HeadlessBoard {
  explicit PenBoard(float zoom) {
    set = scene::plugin_set_new();
    plugin_pen_element::register_pen_element(set, scene::Tools::without);
    attach(plugin_pen_element::make_pen_render_plugin());
    for (int i = 0; i < 200; ++i) add(ordinary(float(i % 20) * 60.0f, float(i / 20) * 70.0f));
    camera = core::Camera{float(bench::kWidth), float(bench::kHeight), 620, 320, zoom};
    draw(frame().batches);
    wait();
  }
  core::Entity add(const json& stroke) {
    const core::Entity e = host.world.spawn_empty_entity();
    (void)set.components.lookup(kKey)->insert_from_json(host.world, e, stroke);
    host.world.tracker().mark_changed<plugin_pen_element::PenGeometry>(e);
    return e;
  }
  scene::PluginSet set;
};

// range(0): the new stroke's points (0: an ordinary stroke); range(1): the zoom in tenths.
void BM_PenFirstFrameOfAPeersStroke(benchmark::State& state) {
  PenBoard board(float(state.range(1)) / 10.0f);
  const json stroke = state.range(0) == 0 ? ordinary(600, 300) : scribble(int(state.range(0)), 600, 300);
  for (auto _ : state) {
    const core::Entity e = board.add(stroke);
    board.draw(board.frame().batches);
    board.wait();
    state.PauseTiming();
    (void)board.host.world.world_despawn(e);
    board.draw(board.frame().batches);
    board.wait();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PenFirstFrameOfAPeersStroke)
    ->ArgsProduct({{0, 10000, 100000}, {10, 160}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The grid alone, over the scribble's segments.
void BM_PenScribbleGrid(benchmark::State& state) {
  PenBoard board(1.0f);
  const core::Entity e = board.add(scribble(int(state.range(0)), 600, 300));
  (void)board.frame();
  const auto* plugin = dynamic_cast<const plugin_pen_element::PenElementRenderPlugin*>(board.host.render_plugins()[0].get());
  const auto* entry = plugin->cache_entry(e);
  for (auto _ : state) benchmark::DoNotOptimize(plugin_pen_element::build_sdf_grid(entry->segments, 8, entry->info));
}
BENCHMARK(BM_PenScribbleGrid)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
