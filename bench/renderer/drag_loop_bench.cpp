// A drag through the whole frame, host_frame_update, on a board of 5,000
// shapes (rounded rectangles with fill, stroke and shadow) at 1280 × 720 on
// llvmpipe, all in view, drawn by the shape-element renderer of the plugin set.
// The reuse frame drags one selected shape: the frame loop keeps the board in
// the drag cache and blits the shape's moving picture at its preview
// transform. The peer moves the same shape by its Transform with nothing
// selected, so every frame redraws the board. Both wait for the device, so
// the CPU column (the whole process, llvmpipe's threads included) is the
// frame's work; the goal is reuse at most 30 % of the peer. Compare the
// medians of one run: --benchmark_repetitions=9
// --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "headless_board.hpp"
#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/renderer/host/frame_control.hpp"
#include "tarvel/renderer/host/renderer_init.hpp"
#include "host/internals.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::renderer;
namespace shape = tarvel::plugin_shape_element;
using bench::kHeight;
using bench::kWidth;

constexpr std::size_t kShapes = 5000;

struct LoopBoard {
  static scene::PluginSet shape_set() {
    auto set = scene::plugin_set_new();
    shape::register_shape_element(set, scene::Tools::without);
    return set;
  }
  std::unique_ptr<CanvasHost> owned_host = create_canvas_host(shape_set());
  CanvasHost& host = *owned_host;
  gpu::Texture colour;
  std::vector<Entity> entities;
  Entity moving;
  core::Transform start;
  double now = 1'000'000.0;
  std::uint32_t draws = 0;

  LoopBoard() {
    host.now_ms = [this] { return now; };

    auto instance = bench::must(gpu::Instance::create_headless());
    auto adapter = instance.request_adapter();
    auto devices = bench::must(adapter.request_device("bench_device"));
    auto backend = std::make_unique<GpuBackend>();
    RenderTarget target = board_offscreen_target(instance, adapter, devices.device, devices.queue);
    backend->set_target(target);
    set_render_backend(host, std::move(backend));
    for (auto& p : host.render_plugins()) p->init_gpu(*host.backend()->target_mut());
    colour = bench::must(devices.device.create_texture(
        {.label = "board_texture",
         .size = {kWidth, kHeight, 1},
         .format = gpu::TextureFormat::Rgba8UnormSrgb,
         .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst}));

    // A 71 × 71 grid of 24 × 18 shapes, 30 units apart, overlapping nothing; the camera fits it.
    const auto side = static_cast<std::size_t>(std::ceil(std::sqrt(double(kShapes))));
    for (std::size_t i = 0; i < kShapes; ++i) {
      const Entity e = host.world.spawn_empty_entity();
      (void)host.world.insert(e, core::Transform{float(i % side) * 30.0f, float(i / side) * 30.0f});
      (void)host.world.insert(e, shape::Geometry::rounded_rect(24, 18, 4));
      (void)host.world.insert(e, core::BoundingBox{-12, -9, 12, 9});
      const float shade = float(i % 7) / 7.0f;
      (void)host.world.insert(e, shape::Fill::solid({shade, 0.4f, 1.0f - shade, 1.0f}));
      (void)host.world.insert(e, shape::Stroke{{0.1f, 0.1f, 0.1f, 1.0f}, 1.5f});
      (void)host.world.insert(e, shape::Shadow{{0, 0, 0, 0.3f}, 0, 1.0f, 3.0f, 1.0f, 1.0f});
      entities.push_back(e);
    }
    const float centre = float(side) * 15.0f;
    const float zoom = std::min(kWidth, kHeight) / (float(side) * 30.0f + 30.0f);
    host.camera_controller.x = internals(host).render_camera.x = centre;
    host.camera_controller.y = internals(host).render_camera.y = centre;
    host.camera_controller.zoom = internals(host).render_camera.zoom = zoom;
    moving = entities[entities.size() / 2];
    start = *host.world.get<core::Transform>(moving);
    // The camera settles and every shape is prepared once.
    for (int i = 0; i < 4; ++i) frame();
  }

  void frame() {
    now += 16;
    draws = host_frame_update(host, colour.create_view(), kWidth, kHeight).draw_count;
    host.backend()->target()->queue.wait_idle();
  }
};

void BM_DragLoopFullFrame(benchmark::State& state) {
  LoopBoard board;
  std::int64_t i = 0;
  for (auto _ : state) {
    *board.host.world.get_mut<core::Transform>(board.moving) = bench::dragged(board.start, i++);
    board.host.world.tracker().mark_changed<core::Transform>(board.moving);
    board.frame();
  }
  state.counters["draws"] = board.draws;
}

void BM_DragLoopReuseFrame(benchmark::State& state) {
  LoopBoard board;
  core::ToolState& tools = board.host.tool_state();
  tools.selection = {board.moving};
  tools.drag_texture_requested = true;
  tools.set_preview_transform(board.moving, board.start);
  board.frame();  // captures the pictures
  std::int64_t i = 0;
  for (auto _ : state) {
    tools.set_preview_transform(board.moving, bench::dragged(board.start, i++));
    board.frame();
  }
  state.counters["draws"] = board.draws;
  state.counters["moving"] = double(internals(board.host).render_caches.drag.key.size());
}

}  // namespace

BENCHMARK(BM_DragLoopFullFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_DragLoopReuseFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
