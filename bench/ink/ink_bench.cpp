// Ink strokes against their peers, each pair in one run on the same input:
// - 10,000 strokes of one kind in view, through the host on the headless device: the render
//   plugin's work (prepare with its uploads, draw recording; the device's execution left out)
//   in a frame where one stroke changed and in a frame while a live stroke is drawn, against
//   the everything-changed frame of the same board;
// - live stroke building over a 10,000-sample wavy path, per accepted sample, against a plain
//   loop that computes each segment's length into a list;
// - the eraser's ten-sample drag step over 10,000 strokes of the three kinds through the world
//   bounds index, against the pass over every stroke for each sample.
// Compare medians: --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "tarvel/utils/json.hpp"

#include "headless_board.hpp"
#include "tarvel/core/component_registry.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/spatial/world_bounds_index.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/plugins/eraser/eraser_tool.hpp"
#include "tarvel/plugins/freedraw/components.hpp"
#include "tarvel/plugins/freedraw/outline.hpp"
#include "tarvel/plugins/freedraw/register.hpp"
#include "tarvel/plugins/freedraw/render_plugin.hpp"
#include "tarvel/plugins/highlighter/components.hpp"
#include "tarvel/plugins/highlighter/register.hpp"
#include "tarvel/plugins/highlighter/render_plugin.hpp"
#include "tarvel/plugins/highlighter/tool.hpp"
#include "tarvel/plugins/pen-element/register.hpp"
#include "tarvel/plugins/pen-element/render_plugin.hpp"
#include "tarvel/plugins/pen-element/stroke_building.hpp"
#include "tarvel/plugins/pen/pen_tool.hpp"

namespace {

using namespace tarvel;
using nlohmann::json;
using plugin_pen_element::LinePoint;

enum class Kind { pen, marker, brush };
constexpr int kStrokes = 10000;

const char* key_of(Kind k) {
  return k == Kind::pen ? "pen.element.geometry" : k == Kind::marker ? "highlighter.element.geometry" : "freedraw.stroke";
}

// A short wavy stroke of `kind` at (x, y).
json stroke_json(Kind kind, float x, float y) {
  json pts = json::array();
  if (kind == Kind::brush) {
    for (int i = 0; i < 12; ++i) {
      const float a = float(i) * 0.5236f;
      pts.push_back({x + 3 * std::cos(a), y + 2 * std::sin(a)});
    }
  } else {
    for (int i = 0; i < 6; ++i) pts.push_back({x + float(i), y + (i % 2 ? 1.0f : -1.0f)});
  }
  return json{{"type", key_of(kind)}, {"points", pts}, {"thickness", 1.5}};
}

scene::PluginSet ink_set() {
  scene::PluginSet set = scene::plugin_set_new();
  plugin_pen_element::register_pen_element(set, scene::Tools::without);
  plugin_highlighter::register_highlighter(set, scene::Tools::without);
  plugin_freedraw::register_freedraw(set, scene::Tools::without);
  return set;
}

std::unique_ptr<scene::RenderPlugin> renderer_of(Kind k) {
  if (k == Kind::pen) return plugin_pen_element::make_pen_render_plugin();
  if (k == Kind::marker) return plugin_highlighter::make_highlighter_render_plugin();
  return plugin_freedraw::make_freedraw_render_plugin();
}

// 10,000 strokes on a 100 × 100 lattice 14 units apart, the board zoomed to fit the target.
struct InkBoard : bench::HeadlessBoard {
  explicit InkBoard(Kind kind) {
    const scene::PluginSet set = ink_set();
    attach(renderer_of(kind));
    for (int i = 0; i < kStrokes; ++i) {
      const core::Entity e = host.world.spawn_empty_entity();
      (void)set.components.lookup(key_of(kind))->insert_from_json(host.world, e, stroke_json(kind, float(i % 100) * 14, float(i / 100) * 14));
      strokes.push_back(e);
    }
    camera = core::Camera{float(bench::kWidth), float(bench::kHeight), 700, 700, float(bench::kHeight) / 1420.0f};
    (void)frame();
  }
  // The world pass and the recording of every batch, without the device running them.
  std::uint32_t record(const std::vector<scene::DrawBatch>& batches) {
    auto f = bench::must(renderer::begin_texture_frame(host.backend()->target(), colour.create_view(), bench::kWidth,
                                                       bench::kHeight, {1, 1, 1, 1}));
    return renderer::merged_board_pass(host, *host.backend(), f, batches, camera, host.tool_state(), 1.0f, true);
  }
  std::vector<core::Entity> strokes;
};

void BM_InkFullRedraw(benchmark::State& state) {
  InkBoard board(static_cast<Kind>(state.range(0)));
  for (auto _ : state) {
    board.host.world.tracker().everything_changed = true;
    benchmark::DoNotOptimize(board.record(board.frame().batches));
  }
}

void BM_InkOneStrokeChanged(benchmark::State& state) {
  InkBoard board(static_cast<Kind>(state.range(0)));
  std::int64_t i = 0;
  for (auto _ : state) {
    const core::Entity e = board.strokes[std::size_t(i++ % kStrokes)];
    auto* t = board.host.world.get_mut<core::Transform>(e);
    t->x += i % 2 ? 0.5f : -0.5f;
    board.host.world.tracker().mark_changed<core::Transform>(e);
    benchmark::DoNotOptimize(board.record(board.frame().batches));
  }
}

void BM_InkLiveStroke(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  InkBoard board(kind);
  std::vector<LinePoint> live;
  for (int i = 0; i < 200; ++i) live.emplace_back(float(i) * 2, 600 + 20 * std::sin(float(i) * 0.1f));
  std::int64_t n = 0;
  for (auto _ : state) {
    live.emplace_back(float(live.size()) * 2, 600 + 20 * std::sin(float(live.size()) * 0.1f));
    if (++n % 200 == 0) live.resize(200);
    core::ToolState& s = board.host.tool_state();
    if (kind == Kind::pen) s.set_named("pen_stroke_preview", plugin_pen_element::PenStrokePreview{live, std::nullopt, {0, 0, 0, 1}, 3});
    if (kind == Kind::marker) s.set_named("highlighter_stroke_preview", plugin_highlighter::HighlighterStrokePreview{live, std::nullopt, {1, 1, 0, 0.4f}, 20});
    if (kind == Kind::brush) s.set_named("freedraw.preview", plugin_freedraw::FreedrawPreview{live, {0, 0, 0, 1}});
    benchmark::DoNotOptimize(board.record(board.frame().batches));
  }
}

BENCHMARK(BM_InkFullRedraw)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InkOneStrokeChanged)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InkLiveStroke)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// A wavy 10,000-sample path at the tools' spacing (2.5 units at zoom 1).
std::vector<LinePoint> wavy_path() {
  std::vector<LinePoint> out;
  for (int i = 0; i < 10000; ++i) out.emplace_back(float(i) * 2.5f, 40 * std::sin(float(i) * 0.05f));
  return out;
}

void BM_PlainSegmentLengths(benchmark::State& state) {
  const auto path = wavy_path();
  std::vector<float> lengths;
  for (auto _ : state) {
    lengths.clear();
    for (std::size_t i = 1; i < path.size(); ++i) {
      lengths.push_back(std::hypot(path[i].first - path[i - 1].first, path[i].second - path[i - 1].second));
    }
    benchmark::DoNotOptimize(lengths.data());
  }
}

// The pen rebuilds the whole stroke after every accepted sample: one rebuild over the path.
void BM_PenRebuild(benchmark::State& state) {
  const auto path = wavy_path();
  for (auto _ : state) {
    auto built = plugin_pen::build_pen_stroke(path, 1);
    benchmark::DoNotOptimize(plugin_pen_element::stroke_handles(built));
  }
}

// The marker's live update over the whole drag at 120 samples a second, freezes included; per sample.
void BM_MarkerLiveUpdatePerSample(benchmark::State& state) {
  const auto path = wavy_path();
  for (auto _ : state) {
    double now = 1000;
    core::World world;
    core::InputState input;
    core::ToolState tool_state;
    core::ToolContext ctx{world, input, {}, tool_state, nullptr, nullptr};
    plugin_highlighter::HighlighterTool tool([&] { return now; });
    input.world_position = {path[0].first, path[0].second};
    (void)tool.handle_input(ctx, core::PointerDown{});
    core::PointerMove move;
    move.buttons = 1;
    for (std::size_t i = 1; i < path.size(); ++i) {
      now += 1000.0 / 120;
      input.world_position = {path[i].first, path[i].second};
      (void)tool.handle_input(ctx, move);
    }
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}

void BM_BrushOutline(benchmark::State& state) {
  const auto path = wavy_path();
  std::vector<plugin_freedraw::StrokeSample> samples;
  for (const auto& p : path) samples.push_back({p.first, p.second, 0.5f});
  for (auto _ : state) benchmark::DoNotOptimize(plugin_freedraw::freehand_outline(samples, {}));
}

BENCHMARK(BM_PlainSegmentLengths)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PenRebuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MarkerLiveUpdatePerSample)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrushOutline)->Unit(benchmark::kMicrosecond);

// 10,000 strokes of the three kinds spread over 20,000 × 20,000 units.
struct EraseWorld {
  EraseWorld() {
    std::mt19937 rng(81);
    for (int i = 0; i < kStrokes; ++i) {
      const core::Entity e = world.spawn_empty_entity();
      const Kind k = static_cast<Kind>(i % 3);
      (void)set.components.lookup(key_of(k))->insert_from_json(world, e, stroke_json(k, float(rng() % 20000), float(rng() % 20000)));
    }
    auto& index = world.resources().get_or_insert_with<core::WorldBoundsIndex>([] { return core::WorldBoundsIndex{}; });
    world.view<core::BoundingBox>().each([&](core::Entity e, core::BoundingBox&) {
      if (auto r = core::element_world_bounds(set.element_behaviors, world, e)) core::spatial_update_entity(index.index, e, *r);
    });
  }
  std::size_t step(bool use_index) const {
    std::size_t hits = 0;
    for (int i = 0; i <= 10; ++i) {
      hits += plugin_eraser::eraser_hit_strokes(world, set.element_behaviors, 10000 + float(i) * 6, 10000, 8, use_index).size();
    }
    return hits;
  }
  scene::PluginSet set = ink_set();
  core::World world;
};

void BM_EraserStepIndex(benchmark::State& state) {
  static const EraseWorld w;
  for (auto _ : state) benchmark::DoNotOptimize(w.step(true));
}
void BM_EraserStepFullPass(benchmark::State& state) {
  static const EraseWorld w;
  if (w.step(true) != w.step(false)) state.SkipWithError("the index and the full pass disagree");
  for (auto _ : state) benchmark::DoNotOptimize(w.step(false));
}
BENCHMARK(BM_EraserStepIndex)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EraserStepFullPass)->Unit(benchmark::kMicrosecond);

}  // namespace
