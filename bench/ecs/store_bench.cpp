// Spawn, query and random-get figures of the store, with a plain vector scan
// of the same data as the yardstick for the query.

#include <benchmark/benchmark.h>

#include <algorithm>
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

// The same query when the two pools hold their entities in unrelated orders
// (velocities added in a random order), so every match is a lookup through
// the sparse table that lands at a random place of the other pool.
void BM_QueryTwoComponentsUnaligned(benchmark::State& state) {
  Store store;
  std::vector<Entity> entities;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    entities.push_back(store.spawn());
    store.insert(entities.back(), Position{float(i), 0});
  }
  std::shuffle(entities.begin(), entities.end(), std::mt19937(42));
  for (const Entity e : entities) store.insert(e, Velocity{1, 2});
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

// Random get by entity at growing sizes. The gets visit every entity once per
// round in a random order, so at a million entities they miss the caches as
// a board's random lookups do; the time per item then grows with the memory
// behind it, not with the count.
void BM_RandomGet(benchmark::State& state) {
  Store store;
  std::vector<Entity> order;
  fill(store, state.range(0), &order);
  std::shuffle(order.begin(), order.end(), std::mt19937(42));
  std::size_t i = 0;
  for (auto _ : state) {
    const Health* h = store.get<Health>(order[i]);
    benchmark::DoNotOptimize(h);
    if (++i == order.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RandomGet)->Arg(1'000)->Arg(100'000)->Arg(1'000'000);

}  // namespace
