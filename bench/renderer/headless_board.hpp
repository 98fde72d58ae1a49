#pragma once
// What the renderer benchmarks share: a canvas host on the headless device
// (Mesa's software GL) with one render plugin, the board's offscreen target of
// 1280 × 720 and the colour texture frames are drawn into, and the steps they
// time: the world render pass, a full board pass, the drag cache's composite
// and a wait for the device.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "../common/must.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/drag_cache.hpp"
#include "tarvel/renderer/host/render_targets.hpp"
#include "tarvel/renderer/host/render_world.hpp"
#include "tarvel/renderer/host/renderer_init.hpp"
#include "host/internals.hpp"

namespace tarvel::bench {

inline constexpr std::uint32_t kWidth = 1280;
inline constexpr std::uint32_t kHeight = 720;

struct HeadlessBoard {
  std::unique_ptr<renderer::CanvasHost> owned_host = renderer::create_canvas_host(scene::PluginSet{});
  renderer::CanvasHost& host = *owned_host;
  core::Camera camera{float(kWidth), float(kHeight), 0, 0, 1};
  gpu::Texture colour;

  // The device and the target; `plugin` becomes render plugin 0 with its GPU part made.
  void attach(std::unique_ptr<scene::RenderPlugin> plugin) {
    auto instance = must(gpu::Instance::create_headless());
    auto adapter = instance.request_adapter();
    auto devices = must(adapter.request_device("bench_device"));
    const std::string id(plugin->id());
    internals(host).render_plugins.push_back(std::move(plugin));
    internals(host).render_plugin_index[id] = host.render_plugins().size() - 1;
    auto backend = std::make_unique<renderer::GpuBackend>();
    renderer::RenderTarget target = renderer::board_offscreen_target(instance, adapter, devices.device, devices.queue);
    target.config.width = kWidth;
    target.config.height = kHeight;
    backend->set_target(target);
    set_render_backend(host, std::move(backend));
    host.render_plugins().back()->init_gpu(*host.backend()->target_mut());
    colour = must(devices.device.create_texture(
        {.label = "board_texture", .size = {kWidth, kHeight, 1}, .format = gpu::TextureFormat::Rgba8UnormSrgb,
         .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::TextureBinding |
                  gpu::TextureUsage::CopySrc | gpu::TextureUsage::CopyDst}));
  }

  // The world render pass; the change tracker starts empty again, as the frame loop leaves it.
  renderer::WorldRenderResult frame() {
    auto r = renderer::render_world(host, host.world, camera, host.backend()->target_mut(), host.tool_state(), 1.0f);
    host.world.tracker() = {};
    return r;
  }
  // Every batch into the colour texture; answers the draw count.
  std::uint32_t draw(const std::vector<scene::DrawBatch>& batches) {
    auto f = must(
        renderer::begin_texture_frame(host.backend()->target(), colour.create_view(), kWidth, kHeight, {1, 1, 1, 1}));
    const auto count = renderer::merged_board_pass(host, *host.backend(), f, batches, camera, host.tool_state(), 1.0f, true);
    (void)renderer::submit_frame(host.backend()->target()->queue, std::move(f));
    return count;
  }
  // A frame through the drag cache with `live` as both the live and the moving set.
  std::uint32_t composite(const renderer::EntitySet& live, std::span<const renderer::Entity> list, bool capture) {
    const auto r = frame();
    renderer::ensure_drag_blit_resources(host, *host.backend()->target(), kWidth, kHeight);
    renderer::CompositeInputs in;
    in.live = &live;
    in.moving = &live;
    in.moving_list = list;
    in.static_key = {{list.begin(), list.end()}, camera.x, camera.y, kWidth, kHeight, camera.zoom};
    in.static_capture_needed = capture;
    in.batches = r.batches;
    in.camera = camera;
    in.target_view = colour.create_view();
    in.width = kWidth;
    in.height = kHeight;
    return renderer::composite_cached_frame(host, in);
  }
  void wait() { host.backend()->target()->queue.wait_idle(); }
};

// A drag on a board with a `moving` entity, the same on both sides: each
// frame sets the tool's preview transform of that entity to the next offset
// (10 units back and forth) and prepares the world; then the peer draws every
// batch into the target, as the frame loop does without the cache, and the
// reuse frame blits the cached board and draws only the live rest. Both wait
// for the device, so the time is the frame's wall time; the CPU column (the
// whole process, llvmpipe's threads included) is the work, steadier on a busy
// machine. "draws" is the draw count the frame reports. Compare the medians of
// one run: --benchmark_repetitions=9 --benchmark_enable_random_interleaving=true
inline core::Transform dragged(core::Transform start, std::int64_t frame) {
  start.x += frame % 2 == 0 ? 10.0f : -10.0f;
  return start;
}

// A board with one entity to drag: `moving` is both the live and the moving set.
struct DragBoard : HeadlessBoard {
  renderer::Entity moving;
  renderer::EntitySet live;
  std::vector<renderer::Entity> list;
  void set_moving(renderer::Entity e) {
    moving = e;
    live = {e};
    list = {e};
  }
  std::uint32_t composite(bool capture) { return HeadlessBoard::composite(live, list, capture); }
};

// A prepare of `entities` by the board's render plugin as the world pass calls it; the count
// of items it made.
inline std::size_t prepare_items(HeadlessBoard& b, scene::RenderPlugin& plugin,
                                 std::span<const renderer::Entity> entities, bool full) {
  scene::RenderContext ctx;
  ctx.gpu = b.host.backend()->target_mut();
  ctx.tool_state = &b.host.tool_state();
  ctx.camera = b.camera;
  ctx.full_pass = full;
  std::vector<scene::DrawItem> items;
  plugin.prepare(b.host.world, entities, ctx, items);
  return items.size();
}

// The plugin's prepare of every element in a full pass, and of the one dragged element the
// next frame prepares, on a DragBoard with `plugin` and `elements`.
template <class Board>
void prepare_full_pass(benchmark::State& state) {
  Board b;
  std::size_t items = 0;
  for (auto _ : state) items = prepare_items(b, *b.plugin, b.elements, true);
  state.counters["items"] = double(items);
}

template <class Board>
void prepare_one_moved(benchmark::State& state) {
  Board b;
  const core::Transform start = *b.host.world.template get<core::Transform>(b.moving);
  std::int64_t i = 0;
  const renderer::Entity one[] = {b.moving};
  for (auto _ : state) {
    b.host.tool_state().set_preview_transform(b.moving, dragged(start, i++));
    benchmark::DoNotOptimize(prepare_items(b, *b.plugin, one, false));
  }
}

template <class Board>
void drag_full_frame(benchmark::State& state) {
  Board board;
  const core::Transform start = *board.host.world.template get<core::Transform>(board.moving);
  std::int64_t i = 0;
  std::uint32_t draws = 0;
  for (auto _ : state) {
    board.host.tool_state().set_preview_transform(board.moving, dragged(start, i++));
    draws = board.draw(board.frame().batches);
    board.wait();
  }
  state.counters["draws"] = draws;
}

template <class Board>
void drag_reuse_frame(benchmark::State& state) {
  Board board;
  const core::Transform start = *board.host.world.template get<core::Transform>(board.moving);
  board.composite(true);
  board.wait();
  std::int64_t i = 0;
  std::uint32_t draws = 0;
  for (auto _ : state) {
    board.host.tool_state().set_preview_transform(board.moving, dragged(start, i++));
    draws = board.composite(false);
    board.wait();
  }
  state.counters["draws"] = draws;
}

}  // namespace tarvel::bench
