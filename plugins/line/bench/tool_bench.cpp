// The connector tool's bind-target search on every pointer move over 10,000
// connectable elements (a tenth of them circles with an outline), beside a
// plain loop that only measures each element's distance to the pointer.

#include <benchmark/benchmark.h>

#include <cmath>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line/line_tool.hpp"
#include "tarvel/plugins/shape-element/components.hpp"

namespace {

using namespace tarvel;

// Times two searches over one shared grid, 100 by 100 elements spaced 150 apart, which is filled
// on first use and only read afterwards. Both benchmarks count steps from 0 and take their pointer
// from pointer_at, so they see the same positions in the same order and their times can be
// compared.
core::World& board() {
  static core::World world;
  static const bool ready = [] {
    for (int i = 0; i < 10'000; ++i) {
      const core::Entity e = world.spawn_empty_entity();
      (void)world.insert(e, core::Transform{(i % 100) * 150.0f, (i / 100) * 150.0f, 1, 1, 0, 0});
      (void)world.insert(e, core::BoundingBox{-50, -30, 50, 30});
      (void)world.insert(e, core::Connectable{});
      if (i % 10 == 0) {
        (void)world.insert(e, plugin_shape_element::Geometry::circle(30));
      }
    }
    return true;
  }();
  (void)ready;
  return world;
}

plugin_line::LinePoint pointer_at(std::size_t step) {
  // The position depends on the step alone and repeats after 997 steps. Step 500 gives 18500 and
  // 26500, which wrap to (3500, 11500); the nearest element there is centred at (3450, 11550),
  // about 70.7 away.
  const float k = static_cast<float>(step % 997);
  return {std::fmod(k * 37.0f, 15000.0f), std::fmod(k * 53.0f, 15000.0f)};
}

void BM_BindTargetSearch(benchmark::State& state) {
  core::World& world = board();
  std::size_t step = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(plugin_line::find_bind_target_under_pointer(world, true, 1.0f, pointer_at(step++)));
  }
}
BENCHMARK(BM_BindTargetSearch)->Unit(benchmark::kMicrosecond);

void BM_PlainDistanceLoop(benchmark::State& state) {
  core::World& world = board();
  std::size_t step = 0;
  for (auto _ : state) {
    const auto p = pointer_at(step++);
    // Larger than any distance on this board, so the first element replaces it.
    float nearest = 1e30f;
    world.view<core::Connectable, core::BoundingBox, core::Transform>().each(
        [&](core::Entity, const core::Connectable&, const core::BoundingBox&, const core::Transform& t) {
          nearest = std::fmin(nearest, std::hypot(p.first - t.x, p.second - t.y));
        });
    benchmark::DoNotOptimize(nearest);
  }
}
BENCHMARK(BM_PlainDistanceLoop)->Unit(benchmark::kMicrosecond);

}  // namespace
