// The world render pass of a board of boxes: an unchanged frame, a frame with
// one changed entity and one pan step against a full redraw of the same board
// (every entity prepared, keyed, sorted and batched again); draw batching in a
// full pass against a fingerprint reuse; and a drag-cache reuse frame against a
// full frame on the device.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "box_render_plugin.hpp"
#include "headless_board.hpp"
#include "tarvel/renderer/host/draw_order.hpp"
#include "host/internals.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::renderer;
using bench::HeadlessBoard;

struct Board : HeadlessBoard {
  std::vector<Entity> entities;

  explicit Board(std::size_t count, float zoom) {
    attach(std::make_unique<testing::BoxRenderPlugin>());
    // A square grid of 20 × 20 boxes, 30 units apart, the camera on its centre.
    const auto side = static_cast<std::size_t>(std::ceil(std::sqrt(double(count))));
    for (std::size_t i = 0; i < count; ++i) {
      const Entity e = host.world.spawn_empty_entity();
      (void)host.world.insert(e, core::EntityType{"box"});
      (void)host.world.insert(e, core::Transform{float(i % side) * 30.0f, float(i / side) * 30.0f});
      (void)host.world.insert(e, core::BoundingBox{0, 0, 20, 20});
      const float shade = float(i % 7) / 7.0f;
      (void)host.world.insert(e, testing::BoxColor{{shade, 0.3f, 1.0f - shade, 1.0f}});
      entities.push_back(e);
    }
    camera.x = camera.y = float(side) * 15.0f;
    camera.zoom = zoom;
    frame();
  }
};

// Zoom 1 shows about a tenth of a 10,000-box board; the pan reveals a column of boxes.
constexpr float kZoom = 1.0f;

void BM_IdleFrame(benchmark::State& state) {
  Board board(std::size_t(state.range(0)), kZoom);
  for (auto _ : state) benchmark::DoNotOptimize(board.frame());
}

void BM_OneChangedEntity(benchmark::State& state) {
  Board board(std::size_t(state.range(0)), kZoom);
  const Entity e = board.entities[board.entities.size() / 2];
  float dx = 1.0f;
  for (auto _ : state) {
    board.host.world.get_mut<core::Transform>(e)->x += (dx = -dx);
    board.host.world.tracker().mark_changed<core::Transform>(e);
    benchmark::DoNotOptimize(board.frame());
  }
}

void BM_PanStep(benchmark::State& state) {
  Board board(std::size_t(state.range(0)), kZoom);
  float dx = 30.0f;
  for (auto _ : state) {
    board.camera.x += (dx = -dx);
    benchmark::DoNotOptimize(board.frame());
  }
}

// The peer: the same board prepared, keyed, sorted and batched from scratch.
void BM_FullRedraw(benchmark::State& state) {
  Board board(std::size_t(state.range(0)), kZoom);
  for (auto _ : state) {
    board.host.world.tracker().everything_changed = true;
    benchmark::DoNotOptimize(board.frame());
  }
}

// A whole board in view (zoom to fit): every box is in the draw list.
void BM_WholeBoardIdle(benchmark::State& state) {
  Board board(std::size_t(state.range(0)), 0.2f);
  for (auto _ : state) benchmark::DoNotOptimize(board.frame());
}
void BM_WholeBoardFullRedraw(benchmark::State& state) {
  Board board(std::size_t(state.range(0)), 0.2f);
  for (auto _ : state) {
    board.host.world.tracker().everything_changed = true;
    benchmark::DoNotOptimize(board.frame());
  }
}

void BM_BuildDrawBatchesFull(benchmark::State& state) {
  Board board(std::size_t(state.range(0)), 0.2f);
  auto& caches = internals(board.host).render_caches.world;
  const auto visible = std::make_shared<const EntitySet>(board.entities.begin(), board.entities.end());
  for (auto _ : state) {
    caches.draw_list.fingerprint.reset();
    benchmark::DoNotOptimize(build_draw_batches(caches, board.host.world, board.host.tool_state(), visible, true));
  }
}
void BM_BuildDrawBatchesReuse(benchmark::State& state) {
  Board board(std::size_t(state.range(0)), 0.2f);
  auto& caches = internals(board.host).render_caches.world;
  const auto visible = std::make_shared<const EntitySet>(board.entities.begin(), board.entities.end());
  build_draw_batches(caches, board.host.world, board.host.tool_state(), visible, true);
  for (auto _ : state)
    benchmark::DoNotOptimize(build_draw_batches(caches, board.host.world, board.host.tool_state(), visible, false));
}
// A patched list: one entity's item moved back and forth each call, so the
// list is sorted and batched again (the full pass above is its peer).
void BM_BuildDrawBatchesOneChanged(benchmark::State& state) {
  Board board(std::size_t(state.range(0)), 0.2f);
  auto& caches = internals(board.host).render_caches.world;
  const auto visible = std::make_shared<const EntitySet>(board.entities.begin(), board.entities.end());
  build_draw_batches(caches, board.host.world, board.host.tool_state(), visible, true);
  const Entity moved = board.entities[board.entities.size() / 2];
  float dx = 3.0f;
  for (auto _ : state) {
    for (auto& entry : caches.item_cache.at(moved))
      for (auto& item : entry.items) item.bounds.min_x += (dx = -dx);
    caches.changed_entities.insert(moved);
    benchmark::DoNotOptimize(build_draw_batches(caches, board.host.world, board.host.tool_state(), visible, false));
  }
}

// 5,000 static boxes and one dragged box at 1280 × 720, all in view (goal:
// the reuse frame at most 30 % of the full frame; see drag_full_frame).
struct DragBoard : Board {
  DragBoard() : Board(5000, 0.34f) {
    moving = entities[entities.size() / 2];
    live = {moving};
    list = {moving};
  }
  std::uint32_t composite(bool capture) { return HeadlessBoard::composite(live, list, capture); }
  Entity moving;
  EntitySet live;
  std::vector<Entity> list;
};

void BM_DragFullFrame(benchmark::State& state) { bench::drag_full_frame<DragBoard>(state); }
void BM_DragReuseFrame(benchmark::State& state) { bench::drag_reuse_frame<DragBoard>(state); }

}  // namespace

BENCHMARK(BM_IdleFrame)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneChangedEntity)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PanStep)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullRedraw)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeBoardIdle)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeBoardFullRedraw)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildDrawBatchesFull)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildDrawBatchesOneChanged)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildDrawBatchesReuse)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DragFullFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_DragReuseFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
