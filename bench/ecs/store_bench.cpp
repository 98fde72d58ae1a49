// Spawn, query and random-get figures of the store, with a plain vector scan
// of the same data as the yardstick for the query.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "tarvel/ecs/store.hpp"

namespace {

using tarvel::ecs::Entity;
using tarvel::ecs::Store;

struct Position {
  float x, y;
};
struct Velocity {
  float dx, dy;
};
struct Health {
  int value;
};

void fill(Store& store, std::int64_t n, std::vector<Entity>* out = nullptr) {
  for (std::int64_t i = 0; i < n; ++i) {
    const Entity e = store.spawn();
    store.insert(e, Position{float(i), 0});
    store.insert(e, Velocity{1, 2});
    store.insert(e, Health{int(i)});
    if (out) out->push_back(e);
  }
}

void BM_SpawnThreeComponents(benchmark::State& state) {
  for (auto _ : state) {
    Store store;
    fill(store, state.range(0));
    benchmark::DoNotOptimize(store.count<Health>());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SpawnThreeComponents)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_QueryTwoComponents(benchmark::State& state) {
  Store store;
  fill(store, state.range(0));
  for (auto _ : state) {
    store.view<Position, Velocity>().each([](Entity, Position& p, const Velocity& v) {
      p.x += v.dx;
      p.y += v.dy;
    });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QueryTwoComponents)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// The same query when the two pools hold their entities in different orders
// (velocities added in reverse), so every match goes through the sparse table.
void BM_QueryTwoComponentsUnaligned(benchmark::State& state) {
  Store store;
  std::vector<Entity> entities;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    entities.push_back(store.spawn());
    store.insert(entities.back(), Position{float(i), 0});
  }
  for (auto it = entities.rbegin(); it != entities.rend(); ++it) store.insert(*it, Velocity{1, 2});
  for (auto _ : state) {
    store.view<Position, Velocity>().each([](Entity, Position& p, const Velocity& v) {
      p.x += v.dx;
      p.y += v.dy;
    });
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_QueryTwoComponentsUnaligned)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// The same update over two plain vectors.
void BM_VectorScanBaseline(benchmark::State& state) {
  std::vector<Position> ps(static_cast<std::size_t>(state.range(0)));
  std::vector<Velocity> vs(ps.size(), Velocity{1, 2});
  for (auto _ : state) {
    for (std::size_t i = 0; i < ps.size(); ++i) {
      ps[i].x += vs[i].dx;
      ps[i].y += vs[i].dy;
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VectorScanBaseline)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// Random get by entity at growing sizes: a flat time per item means O(1).
void BM_RandomGet(benchmark::State& state) {
  Store store;
  std::vector<Entity> entities;
  fill(store, state.range(0), &entities);
  std::mt19937 rng(42);
  std::uniform_int_distribution<std::size_t> pick(0, entities.size() - 1);
  std::vector<Entity> order(4096);
  for (auto& e : order) e = entities[pick(rng)];
  std::size_t i = 0;
  for (auto _ : state) {
    const Health* h = store.get<Health>(order[i++ & 4095]);
    benchmark::DoNotOptimize(h);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomGet)->Arg(1'000)->Arg(100'000)->Arg(1'000'000);

}  // namespace
