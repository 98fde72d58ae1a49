// Text elements per frame: measuring 10,000 unchanged elements against measuring them all,
// and laying 10,000 SDF runs (~100,000 glyphs) out into batches on the device against a
// plain loop that writes the same number of vertices.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tarvel/core/world.hpp"
#include "tarvel/plugins/text-element/components.hpp"
#include "tarvel/plugins/text-element/sdf_renderer.hpp"
#include "tarvel/plugins/text-element/text_plugin.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvel;
using namespace tarvel::plugin_text_element;

constexpr int kElements = 10000;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

SdfAtlas roboto_sdf() {
  const fs::path dir = fs::path(TARVEL_FONT_ASSETS_DIR) / "roboto-regular-sdf";
  const std::string png = read_file(dir / "roboto-regular.png");
  auto atlas = build_sdf_atlas(read_file(dir / "roboto-regular.js"),
                               std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  if (!atlas) std::abort();
  return std::move(*atlas);
}

std::string text_of(int i) { return "Label " + std::to_string(i * 7919 % 100000); }  // ~10 glyphs

struct Board {
  core::World world;
  std::vector<ecs::Entity> entities;
  TextElementPlugin plugin;
  Board() {
    plugin.font_store()->borrow_mut()->store_font_atlas_record({"roboto", 0}, roboto_sdf());
    for (int i = 0; i < kElements; ++i) {
      auto e = world.spawn_empty_entity();
      (void)world.insert(e, text_content_new(text_of(i), 16.0f));
      entities.push_back(e);
    }
    plugin.update_world(world, entities);
    world.tracker() = core::ChangeTracker{};
  }
};

void BM_UpdateWorld_Unchanged(benchmark::State& state) {
  Board b;
  for (auto _ : state) b.plugin.update_world(b.world, b.entities);
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_UpdateWorld_Unchanged)->Unit(benchmark::kMillisecond);

// Peer: the same frame with every element changed, which cannot use the cache.
void BM_UpdateWorld_AllChanged(benchmark::State& state) {
  Board b;
  std::uint32_t n = 0;
  for (auto _ : state) {
    for (auto e : b.entities) b.world.get_mut<TextContent>(e)->text.back() = static_cast<char>('a' + (++n % 26));
    b.world.tracker().everything_changed = true;
    b.plugin.update_world(b.world, b.entities);
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_UpdateWorld_AllChanged)->Unit(benchmark::kMillisecond);

struct Gpu {
  gpu::Instance instance;
  gpu::Device device;
  gpu::Queue queue;
  gpu::BindGroupLayout camera_layout;
  Gpu() {
    instance = *gpu::Instance::create_headless();
    auto devices = instance.request_adapter().request_device("text_bench");
    device = devices->device;
    queue = devices->queue;
    gpu::BindGroupLayoutEntry cam;
    cam.type = gpu::BindingType::UniformBuffer;
    camera_layout = *device.create_bind_group_layout({"text_camera_bind_group_layout", {cam}});
  }
};

void BM_SdfRebuild_10kRuns(benchmark::State& state) {
  Gpu g;
  auto r = *create_sdf_renderer({g.device, g.queue, gpu::TextureFormat::Rgba8UnormSrgb, 1, 0}, g.camera_layout);
  if (!make_sdf_batch(r, g.device, g.queue, {"roboto", 0}, roboto_sdf())) std::abort();
  for (int i = 0; i < kElements; ++i) {
    TextRun run;
    run.has_entity = true;
    run.entity = *ecs::Entity::from_bits((1ull << 32) | static_cast<std::uint64_t>(i + 1));
    run.text = text_of(i);
    run.family = "roboto";
    run.font_size = 16.0f;
    r.runs[run.entity] = run;
  }
  r.layout_dirty = true;
  if (!rebuild_sdf_batches(r, g.device, g.queue)) std::abort();  // buffers grown once, outside the timing
  for (auto _ : state) {
    r.layout_dirty = true;
    if (!rebuild_sdf_batches(r, g.device, g.queue)) std::abort();
  }
  g.queue.wait_idle();
  state.counters["vertices"] = static_cast<double>(r.batches.begin()->second.vertices.size());
}
BENCHMARK(BM_SdfRebuild_10kRuns)->Unit(benchmark::kMillisecond);

// Peer: writing the same number of vertices with no layout, into a vector reused each time.
void BM_PlainVertexLoop(benchmark::State& state) {
  std::size_t count = 0;
  for (int i = 0; i < kElements; ++i) {
    const auto t = text_of(i);
    for (char c : t) count += c == ' ' ? 0 : 6;
  }
  std::vector<SdfGlyphVertex> out;
  for (auto _ : state) {
    out.clear();
    for (std::size_t i = 0; i < count; ++i)
      out.push_back({{static_cast<float>(i), 0.0f}, {0.0f, 1.0f}, 1.0f, 8.0f, {0, 0, 0, 1}, 1, 0.0f, {}});
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PlainVertexLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
