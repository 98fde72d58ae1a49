// Spatial index over a large board and the stacking pass on overlapping
// rectangles. Compare SpatialQueryViewport with LinearScanViewport for the
// index's gain on a window that holds about 1% of the elements.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/spatial/bounds_tree.hpp"
#include "tarvel/core/spatial/spatial_index.hpp"
#include "tarvel/core/world.hpp"

namespace {

using tarvel::core::Rect;
using tarvel::ecs::Entity;

// Times building a spatial index, querying it by viewport, and assigning stacking levels, all on
// random rectangles from fixed seeds. The index benchmarks use handles made from a rectangle's
// position in the list and need no world, while run_stacking spawns real entities because the pass
// works on their components. The two viewport benchmarks and the combined one draw the same
// rectangles and the same windows, so their hit counts can be compared. Changing a seed, size or
// count in one of them breaks that match.
constexpr float board_side = 10000.0f;
// A 1000 x 1000 window covers 1% of the board.
constexpr float window_side = 1000.0f;

// The same arguments give the same list on each call. Only the top-left corner is kept within
// side, so a rectangle may reach past the board by up to max_size: with side 10000 and sizes up to
// 100, as far as 10100.
std::vector<Rect> random_rects(std::size_t n, float side, float min_size, float max_size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(0, side);
  std::uniform_real_distribution<float> size(min_size, max_size);
  std::vector<Rect> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float x = pos(rng), y = pos(rng);
    // Braces evaluate left to right, so the width is drawn before the height. Ordinary call
    // arguments have no fixed order and could make the list differ between compilers.
    out.push_back({x, y, x + size(rng), y + size(rng)});
  }
  return out;
}

// Corners stop at 10000 - 1000 = 9000, so each window lies wholly on the board and none is cut
// short at an edge.
std::vector<Rect> windows(std::size_t n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pos(0, board_side - window_side);
  std::vector<Rect> out;
  for (std::size_t i = 0; i < n; ++i) {
    const float x = pos(rng), y = pos(rng);
    out.push_back({x, y, x + window_side, y + window_side});
  }
  return out;
}

// Equal positions give equal handles, so build and linear_scan name the same rectangle by the same
// entity.
Entity entity(std::size_t i) { return Entity(static_cast<std::uint32_t>(i), 1); }

// Inserts the rectangles one at a time, the incremental counterpart of handing the whole list to
// spatial_rebuild.
tarvel::core::SpatialIndex build(const std::vector<Rect>& rects) {
  auto index = tarvel::core::spatial_index_new();
  for (std::size_t i = 0; i < rects.size(); ++i) tarvel::core::spatial_update_entity(index, entity(i), rects[i]);
  return index;
}

// Each pass starts from an empty index, and destroying the finished one at the end of the loop
// body is timed too.
void SpatialBuild(benchmark::State& state) {
  const auto rects = random_rects(static_cast<std::size_t>(state.range(0)), board_side, 10, 100, 1);
  for (auto _ : state) {
    auto index = build(rects);
    benchmark::DoNotOptimize(index.envelopes.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(SpatialBuild)->Arg(100000)->Unit(benchmark::kMillisecond);

// The item list is made before timing starts. The index is kept between passes, so from the second
// one on the rebuild is given an index that is already filled.
void SpatialRebuildPacked(benchmark::State& state) {
  const auto rects = random_rects(static_cast<std::size_t>(state.range(0)), board_side, 10, 100, 1);
  std::vector<std::pair<Entity, Rect>> items;
  for (std::size_t i = 0; i < rects.size(); ++i) items.emplace_back(entity(i), rects[i]);
  auto index = tarvel::core::spatial_index_new();
  for (auto _ : state) {
    tarvel::core::spatial_rebuild(index, items);
    benchmark::DoNotOptimize(index.envelopes.size());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(SpatialRebuildPacked)->Arg(100000)->Unit(benchmark::kMillisecond);

void SpatialQueryViewport(benchmark::State& state) {
  const auto rects = random_rects(100000, board_side, 10, 100, 1);
  const auto index = build(rects);
  const auto views = windows(256);
  std::size_t i = 0, hits = 0, queries = 0;
  std::vector<Entity> found;
  for (auto _ : state) {
    // Steps through the 256 windows and starts over, so the average does not hang on one lucky
    // spot.
    const Rect& w = views[i++ % views.size()];
    tarvel::core::spatial_query_rect_into(index, {w.min_x, w.min_y}, {w.max_x, w.max_y}, found);
    // The tally relies on each query replacing what found held before. With sides averaging 55, a
    // window should meet about 100000 * (1055 / 10000)^2, or some 1,100 rectangles.
    hits += found.size();
    ++queries;
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(queries);
}
BENCHMARK(SpatialQueryViewport)->Unit(benchmark::kMicrosecond);

void linear_scan(const std::vector<Rect>& rects, const Rect& w, std::vector<Entity>& found) {
  found.clear();
  for (std::size_t k = 0; k < rects.size(); ++k) {
    const Rect& r = rects[k];
    // Edges are inclusive: a rectangle from x = 1000 to 1050 counts for a window from 0 to 1000,
    // since 1000 <= 1000. ViewportIndexOverScan compares the totals with the index, so both must
    // treat touching edges alike.
    if (r.min_x <= w.max_x && w.min_x <= r.max_x && r.min_y <= w.max_y && w.min_y <= r.max_y) {
      found.push_back(entity(k));
    }
  }
}

void LinearScanViewport(benchmark::State& state) {
  const auto rects = random_rects(100000, board_side, 10, 100, 1);
  const auto views = windows(256);
  std::size_t i = 0, hits = 0, queries = 0;
  std::vector<Entity> found;
  for (auto _ : state) {
    linear_scan(rects, views[i++ % views.size()], found);
    hits += found.size();
    ++queries;
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["hits_per_query"] = static_cast<double>(hits) / static_cast<double>(queries);
}
BENCHMARK(LinearScanViewport)->Unit(benchmark::kMicrosecond);

// Both over the same 256 windows in alternating rounds, so that machine load
// hits them alike; the "scan_over_index" counter is the index's speed-up.
// Argument 0: index built by insertion; 1: by a packed rebuild.
void ViewportIndexOverScan(benchmark::State& state) {
  const auto rects = random_rects(100000, board_side, 10, 100, 1);
  // Both arguments start from the inserted index; argument 1 then rebuilds it from the same pairs,
  // so the contents match and only the way of building differs.
  auto index = build(rects);
  if (state.range(0) == 1) {
    std::vector<std::pair<Entity, Rect>> items;
    for (std::size_t i = 0; i < rects.size(); ++i) items.emplace_back(entity(i), rects[i]);
    tarvel::core::spatial_rebuild(index, items);
  }
  const auto views = windows(256);
  std::vector<Entity> found;
  std::size_t index_hits = 0, scan_hits = 0;
  std::chrono::duration<double> index_time{}, scan_time{};
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const Rect& w : views) {
      tarvel::core::spatial_query_rect_into(index, {w.min_x, w.min_y}, {w.max_x, w.max_y}, found);
      index_hits += found.size();
    }
    // This one reading ends the index round and starts the scan round, so no time falls between
    // them.
    const auto t1 = std::chrono::steady_clock::now();
    for (const Rect& w : views) {
      linear_scan(rects, w, found);
      scan_hits += found.size();
    }
    const auto t2 = std::chrono::steady_clock::now();
    index_time += t1 - t0;
    scan_time += t2 - t1;
  }
  // Compares total hits over all rounds, not the entities found. A mismatch marks the run as
  // failed, because a speed-up between different answers would mean nothing.
  if (index_hits != scan_hits) state.SkipWithError("index and scan disagree");
  // Dividing two durations gives a plain number: 50 ms of scanning against 2 ms of queries reports
  // 25.
  state.counters["scan_over_index"] = scan_time / index_time;
}
BENCHMARK(ViewportIndexOverScan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The stacking pass as the canvas host runs it: entities with ZIndex in a
// world, levels written to ZOrder, the tree reused between frames.
void run_stacking(benchmark::State& state, const std::vector<Rect>& rects) {
  tarvel::core::World world;
  std::vector<std::pair<Entity, Rect>> items;
  for (std::size_t i = 0; i < rects.size(); ++i) {
    const Entity e = world.spawn_empty_entity();
    // Z-indices repeat from 0 to 16 on a single layer, so many rectangles share a value.
    world.insert(e, tarvel::core::ZIndex{static_cast<std::int32_t>(i % 17), tarvel::core::kNormalLayer});
    items.emplace_back(e, rects[i]);
  }
  tarvel::core::BoundsTree tree;
  for (auto _ : state) {
    tarvel::core::assign_stacking_levels(tree, world, items);
    // The pass returns nothing the loop uses, so this makes the compiler treat its writes to
    // memory as needed.
    benchmark::ClobberMemory();
  }
  std::uint32_t top = 0;
  // Reads ZOrder without a null check, counting on the pass having written one for every item.
  for (const auto& [e, r] : items) top = std::max(top, world.get<tarvel::core::ZOrder>(e)->value);
  state.counters["top_level"] = top;
  // Complexity() fits its growth curve against this n and needs it set on each run.
  state.SetComplexityN(state.range(0));
}

// Constant density: every rectangle overlaps a handful of others.
void StackingLevelsScattered(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  // The area is 625 * n, one rectangle per 625 square units at any n; 10,000 rectangles get a side
  // of 25 * 100 = 2500.
  const float side = 25.0f * std::sqrt(static_cast<float>(n));
  run_stacking(state, random_rects(n, side, 20, 80, 3));
}
BENCHMARK(StackingLevelsScattered)->Arg(1000)->Arg(10000)->Complexity()->Unit(benchmark::kMicrosecond);

// A fixed area filled ever more densely: overlaps and levels grow with n.
void StackingLevelsCrowded(benchmark::State& state) {
  // The side stays at 2000, so going from 1,000 to 10,000 rectangles cuts the area for each from
  // 4,000 to 400 square units.
  run_stacking(state, random_rects(static_cast<std::size_t>(state.range(0)), 2000, 20, 200, 5));
}
BENCHMARK(StackingLevelsCrowded)->Arg(1000)->Arg(10000)->Complexity()->Unit(benchmark::kMicrosecond);

}  // namespace
