// The drag cache with the real shape-element renderer: 5,000 rounded
// rectangles with fill, stroke and shadow at 1280 × 720 on llvmpipe, all in
// view, one of them dragged. A reuse frame (the cached board blitted, the
// dragged shape drawn live) against a full frame that draws every shape again,
// on the same board in the same run (goal: reuse at most 30 % of the full
// frame). Each frame waits for the device: the figures are wall time.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "tarvel/plugins/shape-element/components.hpp"
#include "tarvel/plugins/shape-element/renderer.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/drag_cache.hpp"
#include "tarvel/renderer/host/render_targets.hpp"
#include "tarvel/renderer/host/render_world.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::renderer;
namespace shape = tarvel::plugin_shape_element;

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;
constexpr std::size_t kShapes = 5000;

template <typename T, typename E>
T must(std::expected<T, E> value) {
  if (!value) {
    std::fprintf(stderr, "bench set-up failed\n");
    std::exit(1);
  }
  return std::move(*value);
}

struct ShapeBoard {
  CanvasHost host;
  core::Camera camera{float(kWidth), float(kHeight), 0, 0, 1};
  gpu::Texture colour;
  std::vector<Entity> entities;
  Entity moving;
  EntitySet live;
  std::vector<Entity> list;

  ShapeBoard() {
    auto instance = must(gpu::Instance::create_headless());
    auto adapter = instance.request_adapter();
    auto devices = must(adapter.request_device("bench_device"));
    auto plugin = std::make_unique<shape::ShapeElementRenderer>();
    auto* renderer = plugin.get();
    host.render_plugins.push_back(std::move(plugin));
    host.render_plugin_index[std::string(renderer->id())] = 0;
    auto backend = std::make_unique<GpuBackend>();
    RenderTarget target = board_offscreen_target(instance, adapter, devices.device, devices.queue);
    target.config.width = kWidth;
    target.config.height = kHeight;
    backend->set_target(target);
    host.backend = std::move(backend);
    renderer->init_gpu(*host.backend->target_mut());
    colour = must(devices.device.create_texture(
        {.label = "board_texture", .size = {kWidth, kHeight, 1}, .format = gpu::TextureFormat::Rgba8UnormSrgb,
         .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::TextureBinding}));
    // A 71 × 71 grid of 24 × 18 shapes, 30 units apart, overlapping nothing; the camera fits it.
    const auto side = static_cast<std::size_t>(std::ceil(std::sqrt(double(kShapes))));
    for (std::size_t i = 0; i < kShapes; ++i) {
      const Entity e = host.world.spawn_empty_entity();
      const shape::Geometry g = shape::Geometry::rounded_rect(24, 18, 4);
      (void)host.world.insert(e, core::Transform{float(i % side) * 30.0f, float(i / side) * 30.0f});
      (void)host.world.insert(e, g);
      (void)host.world.insert(e, core::BoundingBox{-12, -9, 12, 9});
      const float shade = float(i % 7) / 7.0f;
      (void)host.world.insert(e, shape::Fill::solid({shade, 0.4f, 1.0f - shade, 1.0f}));
      (void)host.world.insert(e, shape::Stroke{{0.1f, 0.1f, 0.1f, 1.0f}, 1.5f});
      (void)host.world.insert(e, shape::Shadow{{0, 0, 0, 0.3f}, 0, 1.0f, 3.0f, 1.0f, 1.0f});
      entities.push_back(e);
    }
    camera.x = camera.y = float(side) * 15.0f;
    camera.zoom = std::min(kWidth, kHeight) / (float(side) * 30.0f + 30.0f);
    moving = entities[entities.size() / 2];
    live = {moving};
    list = {moving};
    frame();
  }

  WorldRenderResult frame() {
    auto r = render_world(host, host.world, camera, host.backend->target_mut(), host.tool_state(), 1.0f);
    host.world.tracker() = {};
    return r;
  }
  void draw(const std::vector<scene::DrawBatch>& batches) {
    auto f = must(begin_texture_frame(host.backend->target(), colour.create_view(), kWidth, kHeight, {1, 1, 1, 1}));
    merged_board_pass(host, *host.backend, f, batches, camera, host.tool_state(), 1.0f, true);
    (void)submit_frame(host.backend->target()->queue, std::move(f));
  }
  std::uint32_t composite(bool capture) {
    const auto r = frame();
    ensure_drag_blit_resources(host, *host.backend->target(), kWidth, kHeight);
    CompositeInputs in;
    in.live = &live;
    in.moving = &live;
    in.moving_list = list;
    in.static_key = {list, camera.x, camera.y, kWidth, kHeight, camera.zoom};
    in.static_capture_needed = capture;
    in.batches = r.batches;
    in.camera = camera;
    in.target_view = colour.create_view();
    in.width = kWidth;
    in.height = kHeight;
    return composite_cached_frame(host, in);
  }
  void wait() { host.backend->target()->queue.wait_idle(); }
};

// The peer: the dragged shape moves and every shape is drawn again.
void BM_ShapeDragFullFrame(benchmark::State& state) {
  ShapeBoard board;
  float dx = 1.0f;
  for (auto _ : state) {
    board.host.world.get_mut<core::Transform>(board.moving)->x += (dx = -dx);
    board.host.world.tracker().mark_changed<core::Transform>(board.moving);
    board.draw(board.frame().batches);
    board.wait();
  }
}

void BM_ShapeDragReuseFrame(benchmark::State& state) {
  ShapeBoard board;
  board.composite(true);
  board.wait();
  const core::Transform start = *board.host.world.get<core::Transform>(board.moving);
  float dx = 1.0f;
  for (auto _ : state) {
    core::Transform t = start;
    t.x += (dx = -dx) * 10.0f;
    board.host.tool_state().set_preview_transform(board.moving, t);
    benchmark::DoNotOptimize(board.composite(false));
    board.wait();
  }
}

}  // namespace

BENCHMARK(BM_ShapeDragFullFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ShapeDragReuseFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
