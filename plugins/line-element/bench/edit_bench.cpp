// A connector end dragged over 10,000 connectable elements (end snapping on
// every pointer move) and hit tests over 10,000 connectors (each asked alone,
// and one pass over the board), each beside a plain loop over the same
// elements doing only the distance arithmetic.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/bounds.hpp"
#include "tarvel/plugins/line-element/curve.hpp"
#include "tarvel/plugins/line-element/element_answers.hpp"
#include "tarvel/plugins/line-element/register.hpp"
#include "tarvel/plugins/shape-element/components.hpp"

namespace {

using namespace tarvel;
using plugin_line_element::LinePoint;
using plugin_shape_element::Geometry;
using plugin_shape_element::GeometryKind;

constexpr int kSide = 100;  // 100 × 100 elements
// Wider than the 40 × 30 boxes, so neighbours stay 20 apart across and 30 down, and origins run
// from 0 to 5940 on both axes.
constexpr float kPitch = 60.0f;

// Shared by both boards: the snapping board fills the connector, the hit board fills the list of
// lines.
struct Board {
  core::World world;
  core::Entity connector;
  std::vector<core::Entity> lines;
};

// Boxes 40 × 30; every third a rect shape, every seventh a star, every eleventh a cloud.
Board& snapping_board() {
  static Board b;
  // The static initializer builds the board once, on the first call. Later runs of the benchmark
  // reuse it, and the setup stays outside the timed loops.
  static const bool ready = [] {
    for (int i = 0; i < kSide * kSide; ++i) {
      const core::Entity e = b.world.spawn_empty_entity();
      (void)b.world.insert(e, core::Transform{(i % kSide) * kPitch, (i / kSide) * kPitch, 1, 1, 0, 0});
      (void)b.world.insert(e, core::BoundingBox{-20, -15, 20, 15});
      (void)b.world.insert(e, core::Connectable{});
      (void)b.world.insert(e, core::ZIndex{i, core::kNormalLayer});
      // The order of the tests settles overlaps: 77 divides by 11 and 7 and becomes a cloud, 21
      // divides by 7 and 3 and becomes a star. An index such as 1 matches none and has a box
      // without a Geometry.
      if (i % 11 == 0) {
        (void)b.world.insert(e, Geometry{GeometryKind::Cloud, 40, 30, 0});
      } else if (i % 7 == 0) {
        (void)b.world.insert(e, Geometry{GeometryKind::Star, 40, 30, 0});
      } else if (i % 3 == 0) {
        (void)b.world.insert(e, Geometry{GeometryKind::Rect, 40, 30, 0});
      }
    }
    // The dragged connector gets bounds computed from its own default geometry, and no
    // Connectable, unlike the grid elements.
    plugin_line_element::LineGeometry line;
    b.connector = b.world.spawn_empty_entity();
    (void)b.world.insert(b.connector, plugin_line_element::line_geometry_bounds(line));
    (void)b.world.insert(b.connector, line);
    (void)b.world.insert(b.connector, core::Transform{});
    return true;
  }();
  (void)ready;
  return b;
}

// A repeatable path that depends on the step alone, so the benchmarks see the same pointer
// positions. Over 997 steps x runs from 1000 to about 4088 and y stays between 1300 and 1700,
// inside the grid.
LinePoint pointer(std::size_t step) {
  const float t = static_cast<float>(step % 997);
  return {1000.0f + t * 3.1f, 1500.0f + std::sin(t * 0.05f) * 200.0f};
}

void BM_SnapEnd10k(benchmark::State& state) {
  Board& b = snapping_board();
  core::ToolState tools;
  std::size_t step = 0;
  for (auto _ : state) {
    const LinePoint p = plugin_line_element::connector_adjust_point(1, pointer(step++), b.world, b.connector, tools, 1.0f);
    // Keeps the compiler from dropping a result that nothing else reads.
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_SnapEnd10k)->Unit(benchmark::kMicrosecond);

// The peer: the four side centres of every element and the nearest one, nothing else.
void BM_SnapPlainLoop10k(benchmark::State& state) {
  // Centre and half extents; 20 and 15 match the boxes of the snapping board.
  struct Item {
    float x, y, hw, hh;
  };
  std::vector<Item> items;
  for (int i = 0; i < kSide * kSide; ++i) items.push_back({(i % kSide) * kPitch, (i / kSide) * kPitch, 20, 15});
  std::size_t step = 0;
  for (auto _ : state) {
    const LinePoint p = pointer(step++);
    // Starts near the largest float, so the first distance replaces it.
    float best = 3.4e38f;
    for (const Item& it : items) {
      const float sides[4][2] = {{it.x, it.y + it.hh}, {it.x + it.hw, it.y}, {it.x, it.y - it.hh}, {it.x - it.hw, it.y}};
      // Four distances for each of 10,000 items make 40,000 per pointer step.
      for (const auto& s : sides) best = std::fmin(best, std::hypot(p.first - s[0], p.second - s[1]));
    }
    benchmark::DoNotOptimize(best);
  }
}
BENCHMARK(BM_SnapPlainLoop10k)->Unit(benchmark::kMicrosecond);

Board& hit_board() {
  static Board b;
  static const bool ready = [] {
    for (int i = 0; i < kSide * kSide; ++i) {
      plugin_line_element::LineGeometry line;
      line.start_x = (i % kSide) * kPitch;
      line.start_y = (i / kSide) * kPitch;
      line.end_x = line.start_x + 40;
      line.end_y = line.start_y + 25;
      // Every fourth connector is a curve, 2,500 in all. Its control points lie at 30 and -5 from
      // the start's y, outside the 0 to 25 between its ends, so the curve can leave the box of its
      // end points.
      if (i % 4 == 0) {
        line.ctrl1 = LinePoint{line.start_x + 10, line.start_y + 30};
        line.ctrl2 = LinePoint{line.start_x + 30, line.start_y - 5};
      }
      const core::Entity e = b.world.spawn_empty_entity();
      (void)b.world.insert(e, plugin_line_element::line_geometry_bounds(line));
      (void)b.world.insert(e, line);
      (void)b.world.insert(e, core::Transform{});
      b.lines.push_back(e);
    }
    return true;
  }();
  (void)ready;
  return b;
}

// Every connector asked through the element entry point, as a pick without an index would.
void BM_HitTest10k(benchmark::State& state) {
  Board& b = hit_board();
  scene::PluginSet set = scene::plugin_set_new();
  // Must come before the loop: the hit tests are given this set's behaviors to find how a
  // connector answers.
  plugin_line_element::register_line_element_behaviors(set);
  std::size_t step = 0;
  for (auto _ : state) {
    const LinePoint p = pointer(step++);
    int hits = 0;
    for (const core::Entity e : b.lines) hits += core::element_hit_test(set.element_behaviors, b.world, e, p.first, p.second, 1.0f);
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_HitTest10k)->Unit(benchmark::kMicrosecond);

// The same pick as one pass over the board's boxes and transforms.
void BM_HitPass10k(benchmark::State& state) {
  Board& b = hit_board();
  scene::PluginSet set = scene::plugin_set_new();
  plugin_line_element::register_line_element_behaviors(set);
  std::size_t step = 0;
  for (auto _ : state) {
    const LinePoint p = pointer(step++);
    int hits = 0;
    // The callback runs per hit and just counts, so no list of entities is built in the timed
    // part.
    core::element_hits_at(set.element_behaviors, b.world, p.first, p.second, 1.0f, [&](core::Entity) { ++hits; });
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_HitPass10k)->Unit(benchmark::kMicrosecond);

void BM_HitPlainLoop10k(benchmark::State& state) {
  Board& b = hit_board();
  std::vector<plugin_line_element::LineGeometry> lines;
  // Copies the geometry into a plain vector beforehand, which keeps component lookups out of the
  // timing.
  for (const core::Entity e : b.lines) lines.push_back(*b.world.get<plugin_line_element::LineGeometry>(e));
  std::size_t step = 0;
  for (auto _ : state) {
    const LinePoint p = pointer(step++);
    int hits = 0;
    // Measures to the straight segment between the ends even where the connector has control
    // points, so its count may differ from the element hit tests. A distance of exactly 9 still
    // counts.
    for (const auto& l : lines) hits += plugin_line_element::point_segment_distance(p, l.start(), l.end()) <= 9.0f;
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_HitPlainLoop10k)->Unit(benchmark::kMicrosecond);

}  // namespace
