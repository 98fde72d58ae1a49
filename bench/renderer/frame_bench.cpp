// A board frame through the host: stacking upkeep after one changed entity and
// after every entity changed, against a from-scratch pass over the same world
// and against the plain loop that only reads the world boxes and sorts them;
// and whole frame updates (idle, one changed entity, one pan step) against a
// frame in which everything changed and against the idle frame's board pass
// alone, on the headless device.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "box_render_plugin.hpp"
#include "headless_board.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/renderer/host/frame_control.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::renderer;

struct Board : bench::HeadlessBoard {
  std::vector<Entity> entities;
  double now = 1'000'000.0;

  // `issue_draws` false: the plugin's draws never reach the device (the host's own work alone).
  Board(std::size_t count, bool with_gpu, bool issue_draws = true) {
    host.now_ms = [this] { return now; };
    internals(host).render_camera = core::Camera{float(bench::kWidth), float(bench::kHeight), 0, 0, 1};
    if (with_gpu) {
      auto plugin = std::make_unique<testing::BoxRenderPlugin>();
      plugin->issue_draws = issue_draws;
      attach(std::move(plugin));
    }
    // Overlapping boxes in a square grid, 15 units apart, the camera on its centre.
    const auto side = static_cast<std::size_t>(std::ceil(std::sqrt(double(count))));
    for (std::size_t i = 0; i < count; ++i) {
      const Entity e = host.world.spawn_empty_entity();
      (void)host.world.insert(e, core::EntityType{"box"});
      (void)host.world.insert(e, core::Transform{float(i % side) * 15.0f, float(i / side) * 15.0f});
      (void)host.world.insert(e, core::BoundingBox{0, 0, 20, 20});
      (void)host.world.insert(e, core::ZIndex{int(i % 5), 1});
      entities.push_back(e);
    }
    internals(host).render_camera.x = internals(host).render_camera.y = float(side) * 7.5f;
    host.camera_controller.x = host.render_camera().x;
    host.camera_controller.y = host.render_camera().y;
    if (with_gpu) update();
  }
  // One whole frame update of the host; the last frame's items and draws are
  // reported, so both sides of a comparison show they drew the same.
  void update() {
    now += 16;
    const FrameReport report = host_frame_update(host, colour.create_view(), bench::kWidth, bench::kHeight);
    items = report.render.item_count;
    draws = report.draw_count;
  }
  void report(benchmark::State& state) const {
    state.counters["items"] = double(items);
    state.counters["draws"] = double(draws);
  }
  std::size_t items = 0;
  std::uint32_t draws = 0;
  // A real move, back and forth, so the entity is placed again every time; the box at the
  // camera's centre, so that the frame has pixels to draw again.
  void change_one() {
    const auto side = static_cast<std::size_t>(std::ceil(std::sqrt(double(entities.size()))));
    const Entity e = entities[std::min(entities.size() - 1, side / 2 * side + side / 2)];
    host.world.get_mut<core::Transform>(e)->x += (dx = -dx);
    host.world.tracker().mark_changed<core::Transform>(e);
  }
  void change_all() {
    dx = -dx;
    for (const Entity e : entities) {
      host.world.get_mut<core::Transform>(e)->x += dx;
      host.world.tracker().mark_changed<core::Transform>(e);
    }
  }
  // What the frame's end does between upkeeps.
  void clear_tracker() { host.world.tracker() = {}; }
  float dx = 3.0f;
};

void BM_StackingUpkeepOneChange(benchmark::State& state) {
  Board board(std::size_t(state.range(0)), false);
  stacking_upkeep(board.host);
  board.clear_tracker();
  // The tracker's clearing is timed with it: pausing costs more than both.
  for (auto _ : state) {
    board.change_one();
    stacking_upkeep(board.host);
    board.clear_tracker();
  }
}

void BM_StackingUpkeepAllChanged(benchmark::State& state) {
  Board board(std::size_t(state.range(0)), false);
  stacking_upkeep(board.host);
  board.clear_tracker();
  for (auto _ : state) {
    state.PauseTiming();
    board.change_all();
    state.ResumeTiming();
    stacking_upkeep(board.host);
    board.clear_tracker();
  }
}

// The peer: every bounded entity placed from scratch on the same world.
void BM_StackingFromScratch(benchmark::State& state) {
  Board board(std::size_t(state.range(0)), false);
  for (auto _ : state) {
    board.change_one();
    stacking_rebuild(board.host);
    board.clear_tracker();
  }
}

// The peer: every bounded entity's world box read and the list sorted by z,
// the least any full stacking pass has to do.
void BM_StackingPeerSortOnly(benchmark::State& state) {
  Board board(std::size_t(state.range(0)), false);
  std::vector<std::pair<std::int32_t, core::Rect>> boxes;
  for (auto _ : state) {
    boxes.clear();
    board.host.world.view<core::BoundingBox>().each([&](Entity e, core::BoundingBox& b) {
      const auto* t = board.host.world.get<core::Transform>(e);
      const auto* z = board.host.world.get<core::ZIndex>(e);
      boxes.emplace_back(z ? z->z : 0, core::transformed_rect_bounds({b.min_x, b.min_y, b.max_x, b.max_y}, t->x, t->y,
                                                                     t->scale_x, t->scale_y, t->rotation));
    });
    std::ranges::sort(boxes, {}, [](const auto& p) { return p.first; });
    benchmark::DoNotOptimize(boxes.data());
  }
}

// Each whole frame twice: as it is, and with the plugin's draws kept from the
// device ("HostOnly"). On the software rasteriser the device's vertex and
// triangle work runs on the submitting thread, so the first is the frame on
// this machine and the second the host's share of it.
template <bool IssueDraws>
void BM_FrameIdle(benchmark::State& state) {
  Board board(std::size_t(state.range(0)), true, IssueDraws);
  for (auto _ : state) board.update();
  board.report(state);
}

template <bool IssueDraws>
void BM_FrameOneChangedEntity(benchmark::State& state) {
  Board board(std::size_t(state.range(0)), true, IssueDraws);
  for (auto _ : state) {
    board.change_one();
    board.update();
  }
  board.report(state);
}

template <bool IssueDraws>
void BM_FramePanStep(benchmark::State& state) {
  Board board(std::size_t(state.range(0)), true, IssueDraws);
  float dx = 15.0f;
  for (auto _ : state) {
    internals(board.host).render_camera.x += (dx = -dx);
    board.update();
  }
  board.report(state);
}

// A pan step by an even number of pixels, which moves the kept picture and draws only the
// strip it uncovered; the odd step above is drawn whole, its peer.
void BM_FramePanStepEven(benchmark::State& state) {
  Board board(std::size_t(state.range(0)), true);
  float dx = 16.0f;
  for (auto _ : state) {
    internals(board.host).render_camera.x += (dx = -dx);
    board.update();
  }
  board.report(state);
}

// The peer: only the board pass of an idle frame, its batches drawn into the
// same texture and submitted, with none of the host's work; what is left of
// an idle frame above this is the host's.
void BM_FrameBoardPassOnly(benchmark::State& state) {
  Board board(std::size_t(state.range(0)), true);
  board.camera = board.host.render_camera();
  const auto r = board.frame();
  std::uint32_t draws = 0;
  for (auto _ : state) draws = board.draw(r.batches);
  state.counters["items"] = double(r.item_count);
  state.counters["draws"] = double(draws);
}

// The peer: the same frame with everything changed.
void BM_FrameEverythingChanged(benchmark::State& state) {
  Board board(std::size_t(state.range(0)), true);
  for (auto _ : state) {
    board.host.world.tracker().everything_changed = true;
    board.update();
  }
  board.report(state);
}

BENCHMARK(BM_StackingUpkeepOneChange)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StackingUpkeepAllChanged)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StackingFromScratch)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StackingPeerSortOnly)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameIdle<true>)->Name("BM_FrameIdle")->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameOneChangedEntity<true>)
    ->Name("BM_FrameOneChangedEntity")
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FramePanStep<true>)->Name("BM_FramePanStep")->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FramePanStepEven)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameIdle<false>)->Name("BM_FrameIdleHostOnly")->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameOneChangedEntity<false>)
    ->Name("BM_FrameOneChangedEntityHostOnly")
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FramePanStep<false>)
    ->Name("BM_FramePanStepHostOnly")
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameBoardPassOnly)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameEverythingChanged)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond);

}  // namespace
