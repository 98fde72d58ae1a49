// The connector renderer at 10,000 connectors: an idle prepare, one changed
// connector (prepare and upload), a full rebuild, and whole frames on the
// headless device, each against a full redraw of the same board in the same
// run (full rebuild, upload, draw, finished on the device), and the full upload alone that
// one change pays for. A second board adds one curve,
// which makes every instance draw with the curve's sub-segment count.

#include <benchmark/benchmark.h>

#include <unordered_set>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/gpu/device.hpp"
#include "tarvel/plugins/line-element/bounds.hpp"
#include "tarvel/plugins/line-element/components.hpp"
#include "tarvel/plugins/line-element/register.hpp"
#include "tarvel/plugins/line-element/render_plugin.hpp"
#include "tarvel/render_api/backend.hpp"

namespace {

using namespace tarvel;
using namespace tarvel::plugin_line_element;

constexpr std::uint32_t kWidth = 1280, kHeight = 720;

struct Gpu {
  Gpu() {
    auto instance = gpu::Instance::create_headless();
    auto adapter = instance->request_adapter();
    auto devices = adapter.request_device("lines_bench_device");
    device = devices->device;
    queue = devices->queue;
    auto target = renderer::board_offscreen_target(*instance, adapter, device, queue);
    target.config.width = kWidth;
    target.config.height = kHeight;
    target.config.format = gpu::TextureFormat::Rgba8Unorm;
    backend.set_target(target);
    colour = *device.create_texture({.label = "bench_colour",
                                     .size = {kWidth, kHeight, 1},
                                     .format = gpu::TextureFormat::Rgba8Unorm,
                                     .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc});
    depth = *device.create_texture({.label = "bench_depth",
                                    .size = {kWidth, kHeight, 1},
                                    .format = gpu::TextureFormat::Depth24PlusStencil8,
                                    .usage = gpu::TextureUsage::RenderAttachment});
  }
  gpu::Device device;
  gpu::Queue queue;
  renderer::GpuBackend backend;
  gpu::Texture colour;
  gpu::Texture depth;
};

Gpu& shared_gpu() {
  static Gpu gpu;
  return gpu;
}

// 10,000 connectors on a 100 × 100 lattice: straight lines, a fifth of them
// three-point polylines, every tenth dashed with an end arrow; `curve` adds one cubic.
struct Board {
  explicit Board(bool curve) {
    for (int i = 0; i < 10000; ++i) {
      const float x = -600.0f + float(i % 100) * 12.0f, y = -600.0f + float(i / 100) * 12.0f;
      const core::Entity e = world.spawn_empty_entity();
      core::BoundingBox box;
      if (i % 5 == 4) {
        PolylineGeometry p;
        p.points = {{x, y}, {x + 5, y + 4}, {x + 10, y}};
        p.thickness = 1.5f;
        box = polyline_bounds(p);
        (void)world.insert(e, p);
      } else {
        LineGeometry g;
        g.start_x = x;
        g.start_y = y;
        g.end_x = x + 10;
        g.end_y = y;
        g.thickness = 1.5f;
        if (i % 10 == 0) {
          g.pattern = kPatternDashed;
          g.arrow = kArrowEnd;
        }
        if (curve && i == 5000) {
          g.ctrl1 = LinePoint{x + 3, y - 6};
          g.ctrl2 = LinePoint{x + 7, y + 6};
        }
        box = line_geometry_bounds(g);
        (void)world.insert(e, g);
      }
      (void)world.insert(e, box);
      (void)world.insert(e, core::Transform{});
      entities.push_back(e);
      visible.insert(e);
    }
    plugin.init_gpu(*shared_gpu().backend.target_mut());
    camera = core::Camera{float(kWidth), float(kHeight), 0.0f, 0.0f, 0.5f};
    plugin.update_camera(camera, *shared_gpu().backend.target_mut());
    prepare({}, true);
  }

  scene::RenderContext context(bool full) {
    scene::RenderContext ctx;
    ctx.gpu = shared_gpu().backend.target_mut();
    ctx.visible = &visible;
    ctx.camera = camera;
    ctx.full_pass = full;
    return ctx;
  }
  void prepare(std::span<const core::Entity> dirty, bool full) {
    items.clear();
    auto ctx = context(full);
    plugin.prepare(world, dirty, ctx, items);
    world.tracker() = {};
  }
  // One batch of every item, drawn into the colour texture.
  void draw_frame() {
    Gpu& g = shared_gpu();
    scene::DrawBatch batch;
    batch.plugin_id = kPluginId;
    batch.items = items;
    auto encoder = g.device.create_command_encoder("bench_frame");
    {
      gpu::RenderPassDescriptor d;
      d.label = "bench_pass";
      d.color_attachments.push_back(gpu::RenderPassColorAttachment{g.colour.create_view(), std::nullopt,
                                                                    gpu::LoadOp::Clear, gpu::StoreOp::Store,
                                                                    {1, 1, 1, 1}});
      d.depth_stencil_attachment = gpu::RenderPassDepthStencilAttachment{g.depth.create_view()};
      gpu::RenderPass pass = encoder.begin_render_pass(d);
      std::uint32_t draws = 0;
      scene::PassContext pc;
      pc.pass = &pass;
      pc.camera = camera;
      pc.draw_counter = &draws;
      plugin.draw(g.backend, batch, pc);
      pass.end();
    }
    (void)g.queue.submit(encoder.finish());
    // Wait for the pixels, as the board's blit would; reading the texture back
    // would add a copy and page faults no frame of the program pays.
    g.queue.wait_idle();
  }

  core::World world;
  std::vector<core::Entity> entities;
  std::unordered_set<core::Entity> visible;
  std::vector<scene::DrawItem> items;
  LineElementRenderPlugin plugin;
  core::Camera camera;
};

Board& board(bool curve) {
  static Board straight(false);
  static Board curved(true);
  return curve ? curved : straight;
}

// The peer of every goal: the whole board rebuilt, uploaded, drawn and finished.
void BM_FullRedraw(benchmark::State& state) {
  Board& b = board(state.range(0) != 0);
  for (auto _ : state) {
    b.prepare({}, true);
    b.draw_frame();
  }
  state.counters["vertices"] =
      double(b.plugin.main_lines->instances.size()) * 6.0;
}

void BM_IdlePrepare(benchmark::State& state) {
  Board& b = board(false);
  b.prepare({}, true);
  for (auto _ : state) b.prepare({}, false);
}

void BM_OneChangePrepareAndUpload(benchmark::State& state) {
  Board& b = board(false);
  b.prepare({}, true);
  std::size_t i = 0;
  for (auto _ : state) {
    const core::Entity e = b.entities[(i++ * 7919) % b.entities.size()];
    if (auto* g = b.world.get_mut<LineGeometry>(e)) {
      g->color[0] = g->color[0] > 0.5f ? 0.0f : 1.0f;
      b.world.tracker().mark_changed<LineGeometry>(e);
    } else {
      b.world.get_mut<PolylineGeometry>(e)->color[0] = 0.5f;
      b.world.tracker().mark_changed<PolylineGeometry>(e);
    }
    b.prepare(std::span(&e, 1), false);
  }
}

// The share of one change that the full upload takes: every record converted and written again.
void BM_FullUploadOnly(benchmark::State& state) {
  Board& b = board(false);
  b.prepare({}, true);
  LineRenderer& r = *b.plugin.main_lines;
  Gpu& g = shared_gpu();
  for (auto _ : state) {
    r.full_rebuild = true;
    upload_line_instances(r, g.device, g.queue);
  }
}

void BM_FullRebuild(benchmark::State& state) {
  Board& b = board(false);
  for (auto _ : state) b.prepare({}, true);
}

// A frame whose prepare found nothing to do: the draw of the uploaded instances only.
void BM_Frame(benchmark::State& state) {
  Board& b = board(state.range(0) != 0);
  b.prepare({}, true);
  for (auto _ : state) b.draw_frame();
}

BENCHMARK(BM_FullRedraw)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdlePrepare)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneChangePrepareAndUpload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullUploadOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
