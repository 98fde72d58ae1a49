// The drag cache with the real shape-element renderer: 5,000 rounded
// rectangles with fill, stroke and shadow at 1280 × 720 on llvmpipe, all in
// view, one of them dragged. A reuse frame (the cached board blitted, the
// dragged shape drawn live) against a full frame that draws every shape again,
// on the same board in the same run (goal: reuse at most 30 % of the full
// frame; how to read the figures: drag_full_frame).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "headless_board.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/renderer.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::renderer;
namespace shape = tarvel::plugin_shape_element;
using bench::kHeight;
using bench::kWidth;

constexpr std::size_t kShapes = 5000;

struct ShapeBoard : bench::HeadlessBoard {
  std::vector<Entity> entities;
  Entity moving;
  EntitySet live;
  std::vector<Entity> list;

  ShapeBoard() {
    attach(std::make_unique<shape::ShapeElementRenderer>());
    // A 71 × 71 grid of 24 × 18 shapes, 30 units apart, overlapping nothing; the camera fits it.
    const auto side = static_cast<std::size_t>(std::ceil(std::sqrt(double(kShapes))));
    for (std::size_t i = 0; i < kShapes; ++i) {
      const Entity e = host.world.spawn_empty_entity();
      const shape::Geometry g = shape::Geometry::rounded_rect(24, 18, 4);
      (void)host.world.insert(e, core::Transform{float(i % side) * 30.0f, float(i / side) * 30.0f});
      (void)host.world.insert(e, g);
      (void)host.world.insert(e, core::BoundingBox{-12, -9, 12, 9});
      const float shade = float(i % 7) / 7.0f;
      (void)host.world.insert(e, shape::Fill::solid({shade, 0.4f, 1.0f - shade, 1.0f}));
      (void)host.world.insert(e, shape::Stroke{{0.1f, 0.1f, 0.1f, 1.0f}, 1.5f});
      (void)host.world.insert(e, shape::Shadow{{0, 0, 0, 0.3f}, 0, 1.0f, 3.0f, 1.0f, 1.0f});
      entities.push_back(e);
    }
    camera.x = camera.y = float(side) * 15.0f;
    camera.zoom = std::min(kWidth, kHeight) / (float(side) * 30.0f + 30.0f);
    moving = entities[entities.size() / 2];
    live = {moving};
    list = {moving};
    frame();
  }
  std::uint32_t composite(bool capture) { return HeadlessBoard::composite(live, list, capture); }
};

void BM_ShapeDragFullFrame(benchmark::State& state) { bench::drag_full_frame<ShapeBoard>(state); }
void BM_ShapeDragReuseFrame(benchmark::State& state) { bench::drag_reuse_frame<ShapeBoard>(state); }

}  // namespace

BENCHMARK(BM_ShapeDragFullFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_ShapeDragReuseFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
