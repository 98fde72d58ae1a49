// Building a board's plugin set, and the per-element questions the host asks
// every frame: world transforms through parents and hit tests.
#include <benchmark/benchmark.h>

#include <random>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/composition/default_plugins.hpp"

namespace {

using namespace tarvel;

void BM_BuildDefaultPluginSet(benchmark::State& state) {
  for (auto _ : state) {
    auto set = composition::default_plugin_set();
    benchmark::DoNotOptimize(set);
  }
}
BENCHMARK(BM_BuildDefaultPluginSet);

class Plain : public core::ElementBehavior {};

// Hit tests over N elements, each a child of one of N/10 turned frames.
void BM_HitTestAll(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  core::World world;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(0, 10000);
  std::vector<core::Entity> frames, elements;
  for (std::size_t i = 0; i < n / 10; ++i) {
    auto f = world.spawn_empty_entity();
    (void)world.insert(f, core::Transform{pos(rng), pos(rng), 1, 1, 0.3f});
    (void)world.insert(f, core::BoundingBox{0, 0, 400, 300});
    frames.push_back(f);
  }
  for (std::size_t i = 0; i < n; ++i) {
    auto e = world.spawn_empty_entity();
    (void)world.insert(e, core::EntityType{"box"});
    (void)world.insert(e, core::Transform{pos(rng) / 25, pos(rng) / 33});
    (void)world.insert(e, core::BoundingBox{0, 0, 40, 30});
    (void)world.insert(e, core::Parent{frames[i % frames.size()]});
    elements.push_back(e);
  }
  std::vector<core::ElementBehaviorEntry> behaviors{
      {[](const core::World& w, core::Entity e) { return w.has<core::EntityType>(e); }, std::make_shared<Plain>()}};
  for (auto _ : state) {
    std::size_t hits = 0;
    for (auto e : elements) hits += core::element_hit_test(behaviors, world, e, 5000, 5000, 1) ? 1 : 0;
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * n));
}
BENCHMARK(BM_HitTestAll)->Arg(1000)->Arg(10000);

// World transform at the end of a parent chain of the given depth.
void BM_WorldTransformChain(benchmark::State& state) {
  core::World world;
  core::Entity last = world.spawn_empty_entity();
  (void)world.insert(last, core::Transform{1, 1});
  for (int i = 1; i < state.range(0); ++i) {
    auto e = world.spawn_empty_entity();
    (void)world.insert(e, core::Transform{1, 1, 1, 1, 0.01f});
    (void)world.insert(e, core::BoundingBox{0, 0, 10, 10});
    (void)world.insert(e, core::Parent{last});
    last = e;
  }
  for (auto _ : state) benchmark::DoNotOptimize(core::world_transform(world, last));
}
BENCHMARK(BM_WorldTransformChain)->Arg(1)->Arg(4)->Arg(32);

}  // namespace
