// The shape renderer's prepare over 10,000 changed entities against a plain
// loop that only builds the same records, and behaviour lookups over the
// default plugin list against a bare component test, with allocations counted.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tarvel/composition/default_plugins.hpp"
#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/gpu/device.hpp"
#include "tarvel/plugins/button/button.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/geometry.hpp"
#include "tarvel/plugins/shape-element/renderer.hpp"
#include "tarvel/render_api/backend.hpp"

namespace {

// Times the shape renderer's prepare and the element-behaviour lookup, each beside a peer loop
// over entities laid out the same way by populate. The replaced operator new adds to one
// process-wide counter; BM_FindElementBehavior reads it just before and after its lookups, so
// allocations made while the world and plugin set are built stay out of the figure. Only the
// prepare benchmark needs Gpu. Worlds are filled before the timed loops start.
std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

// Replaces the allocator for the whole program, so library code linked in is counted too. The
// default array form forwards here and is counted as well; over-aligned allocations go through a
// separate overload and are not.
void* operator new(std::size_t size) {
  // Relaxed order is enough because the counter guards no other memory; only its total matters.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failed allocation, so a request for zero
  // bytes asks for one.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Must stay paired with the malloc above: memory from the replaced new may only go back through
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace tarvel;
using plugin_shape_element::Fill;
using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;

// 10,000 shapes of every kind on a 100 × 100 lattice, a tenth of them buttons.
std::vector<core::Entity> populate(core::World& world, int count) {
  std::vector<core::Entity> out;
  for (int i = 0; i < count; ++i) {
    // For i = 1234 the position is x = 34 * 30 = 1020, y = 12 * 30 = 360, and the kind is 1 + 1234
    // % 17 = 11. Kinds run from 1 to 17, so value 0 is never used. The box from -10,-8 to 10,8 has
    // the same 20 by 16 size as the geometry.
    const core::Entity e = world.spawn_empty_entity();
    (void)world.insert(e, core::Transform{float(i % 100) * 30.0f, float(i / 100) * 30.0f, 1, 1, 0, 0});
    (void)world.insert(e, Geometry::sized(static_cast<GeometryKind>(1 + i % 17), 20, 16));
    (void)world.insert(e, core::BoundingBox{-10, -8, 10, 8});
    (void)world.insert(e, Fill::solid({0.2f, 0.4f, 0.8f, 1}));
    (void)world.insert(e, plugin_shape_element::Stroke{{0, 0, 0, 1}, 2});
    if (i % 10 == 0) (void)world.insert(e, plugin_button::ButtonMarker{});
    out.push_back(e);
  }
  return out;
}

struct Gpu {
  Gpu() {
    auto instance = gpu::Instance::create_headless();
    auto adapter = instance->request_adapter();
    auto devices = adapter.request_device("bench_device");
    target = renderer::board_offscreen_target(*instance, adapter, devices->device, devices->queue);
  }
  renderer::RenderTarget target;
};

// The library may call this function several times while it settles the iteration count; the
// static Gpu opens the device on the first call only. World and renderer live across the
// iterations of one call, so the first pass meets a new renderer and later ones meet one that has
// already prepared these entities.
void BM_ShapePrepare10k(benchmark::State& state) {
  static Gpu gpu;
  core::World world;
  const auto entities = populate(world, 10000);
  plugin_shape_element::ShapeElementRenderer shapes;
  shapes.init_gpu(gpu.target);
  std::vector<scene::DrawItem> items;
  items.reserve(entities.size());
  for (auto _ : state) {
    // Clearing keeps the reserved capacity, so the list's growth is not timed again in each pass.
    items.clear();
    scene::RenderContext ctx;
    ctx.gpu = &gpu.target;
    ctx.camera = {1280, 720, 0, 0, 1};
    // Each pass plays one frame: a fresh context, begin_frame, then prepare, which fills items.
    shapes.begin_frame();
    shapes.prepare(world, entities, ctx, items);
    benchmark::DoNotOptimize(items.data());
  }
  state.counters["entities"] = static_cast<double>(entities.size());
}
BENCHMARK(BM_ShapePrepare10k)->Unit(benchmark::kMillisecond);

// The peer: the same records and world boxes built in a plain loop, nothing cached.
void BM_PlainInstanceLoop10k(benchmark::State& state) {
  core::World world;
  const auto entities = populate(world, 10000);
  std::vector<plugin_shape_element::ShapeElementInstance> records;
  std::vector<core::Rect> boxes;
  records.reserve(entities.size());
  boxes.reserve(entities.size());
  for (auto _ : state) {
    records.clear();
    boxes.clear();
    for (const core::Entity e : entities) {
      // The pointers are used without a null check because populate gives every entity a
      // Transform, a Geometry and a BoundingBox.
      const auto* t = world.get<core::Transform>(e);
      const auto* g = world.get<Geometry>(e);
      records.push_back(plugin_shape_element::shape_element_instance(
          *t, *g, world.get<Fill>(e), world.get<plugin_shape_element::Stroke>(e), nullptr, nullptr));
      const auto* b = world.get<core::BoundingBox>(e);
      boxes.push_back(core::transformed_rect_bounds({b->min_x, b->min_y, b->max_x, b->max_y}, t->x, t->y, t->scale_x,
                                                    t->scale_y, t->rotation));
    }
    benchmark::DoNotOptimize(records.data());
  }
}
BENCHMARK(BM_PlainInstanceLoop10k)->Unit(benchmark::kMillisecond);

// Lookups over the default plugin list; the argument is the number of entities.
void BM_FindElementBehavior(benchmark::State& state) {
  const scene::PluginSet set = composition::default_plugin_set();
  core::World world;
  const auto entities = populate(world, static_cast<int>(state.range(0)));
  std::uint64_t allocations = 0;
  std::uint64_t lookups = 0;
  for (auto _ : state) {
    // Taking the difference around the inner loop leaves out whatever the benchmark loop itself
    // allocates between passes.
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    for (const core::Entity e : entities) {
      benchmark::DoNotOptimize(core::find_element_behavior(set.element_behaviors, world, e));
    }
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    lookups += entities.size();
  }
  // A rate divides the lookups by the elapsed time and kInvert turns that over, giving seconds per
  // lookup: 10,000 lookups in 0.5 ms give 5e-8, which the console prints as 50n.
  state.counters["ns_per_lookup"] =
      benchmark::Counter(static_cast<double>(lookups), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_lookup"] = static_cast<double>(allocations) / static_cast<double>(lookups);
}
BENCHMARK(BM_FindElementBehavior)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// The peer: one bare component test per entity.
void BM_BareComponentTest(benchmark::State& state) {
  core::World world;
  const auto entities = populate(world, static_cast<int>(state.range(0)));
  std::uint64_t lookups = 0;
  for (auto _ : state) {
    // Every entity from populate has a Geometry, so the test succeeds each time and its cost is
    // that of a hit.
    for (const core::Entity e : entities) benchmark::DoNotOptimize(world.has<Geometry>(e));
    lookups += entities.size();
  }
  state.counters["ns_per_lookup"] =
      benchmark::Counter(static_cast<double>(lookups), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BareComponentTest)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
