// Text elements per frame: measuring 10,000 unchanged elements against measuring them all,
// laying 10,000 SDF runs (~100,000 glyphs) out into batches on the device against a plain loop
// that writes the same number of vertices, preparing 10,000 unchanged elements against a plain
// loop over the same components, and a 1280 x 720 page of 100 px vector text on llvmpipe
// against the same frame with nothing drawn.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/gpu/command.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/plugins/text-element/components.hpp"
#include "tarvel/plugins/text-element/register.hpp"
#include "tarvel/plugins/text-element/sdf_renderer.hpp"
#include "tarvel/plugins/text-element/text_plugin.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarvel;
using namespace tarvel::plugin_text_element;

constexpr int kElements = 10000;

// A file that cannot be opened gives an empty string, not an error, so a wrong path shows up only
// when the caller checks the atlas or config built from it.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

SdfAtlas roboto_sdf() {
  const fs::path dir = fs::path(TARVEL_FONT_ASSETS_DIR) / "roboto-regular-sdf";
  // Kept in a named string because the span passed to the builder points into its bytes.
  const std::string png = read_file(dir / "roboto-regular.png");
  auto atlas = build_sdf_atlas(read_file(dir / "roboto-regular.js"),
                               std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size()));
  if (!atlas) std::abort();
  return std::move(*atlas);
}

// 7919 shares no factor with 100000, so the 10,000 labels all differ: 0 gives "Label 0" and 13
// gives "Label 2947". The largest product, about 79 million, still fits an int.
std::string text_of(int i) { return "Label " + std::to_string(i * 7919 % 100000); }  // ~10 glyphs

// A world of text elements that has already been through one update. The atlas is stored before
// that update, and the tracker is replaced after it, so the inserts made here do not count as
// changes in the timed passes.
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
    // Replaces the last character in place, so the length stays the same; every label ends in a
    // digit, so `back()` is valid. 10,000 steps modulo 26 leave 16, so an element's letter moves
    // on by 16 from one pass to the next and its text really differs.
    for (auto e : b.entities) b.world.get_mut<TextContent>(e)->text.back() = static_cast<char>('a' + (++n % 26));
    b.world.tracker().everything_changed = true;
    b.plugin.update_world(b.world, b.entities);
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_UpdateWorld_AllChanged)->Unit(benchmark::kMillisecond);

// A headless device and queue, with a bind group layout of one uniform buffer for the camera. The
// layout is made from the device, so it comes last.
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
  // The batch has the same family as the runs below, so their glyphs come from this atlas.
  if (!make_sdf_batch(r, g.device, g.queue, {"roboto", 0}, roboto_sdf())) std::abort();
  for (int i = 0; i < kElements; ++i) {
    TextRun run;
    run.has_entity = true;
    // The upper half is 1 and the lower half is `i + 1`, so each run has its own key and the map
    // ends up with 10,000 entries.
    run.entity = *ecs::Entity::from_bits((1ull << 32) | static_cast<std::uint64_t>(i + 1));
    run.text = text_of(i);
    run.family = "roboto";
    run.font_size = 16.0f;
    r.runs[run.entity] = run;
  }
  r.layout_dirty = true;
  if (!rebuild_sdf_batches(r, g.device, g.queue)) std::abort();  // buffers grown once, outside the timing
  for (auto _ : state) {
    // Raised before every rebuild, so each pass starts from the same dirty state as the first one.
    r.layout_dirty = true;
    if (!rebuild_sdf_batches(r, g.device, g.queue)) std::abort();
  }
  // The wait stands after the timed loop, so an iteration does not itself wait for the queue to
  // become idle.
  g.queue.wait_idle();
  state.counters["vertices"] = static_cast<double>(r.batches.begin()->second.vertices.size());
}
BENCHMARK(BM_SdfRebuild_10kRuns)->Unit(benchmark::kMillisecond);

// Peer: writing the same number of vertices with no layout, into a vector reused each time.
void BM_PlainVertexLoop(benchmark::State& state) {
  std::size_t count = 0;
  for (int i = 0; i < kElements; ++i) {
    const auto t = text_of(i);
    // Two triangles make six vertices for a glyph, and a space draws nothing: "Label 0" counts 36.
    for (char c : t) count += c == ' ' ? 0 : 6;
  }
  std::vector<SdfGlyphVertex> out;
  for (auto _ : state) {
    // Clearing keeps the capacity, so after the first pass the loop writes without growing the
    // vector.
    out.clear();
    for (std::size_t i = 0; i < count; ++i)
      out.push_back({{static_cast<float>(i), 0.0f}, {0.0f, 1.0f}, 1.0f, 8.0f, {0, 0, 0, 1}, 1, 0.0f, {}});
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PlainVertexLoop)->Unit(benchmark::kMillisecond);

// Reads the metadata as text and the four tables as bytes, and aborts when they do not build an
// atlas. The builder takes its inputs by position, with the grid info before the grid.
VectorAtlas roboto_vector() {
  const fs::path dir = fs::path(TARVEL_FONT_ASSETS_DIR) / "roboto-regular-vector";
  auto bytes = [&](const char* name) {
    const std::string s = read_file(dir / name);
    return std::vector<std::uint8_t>(s.begin(), s.end());
  };
  const std::string meta = read_file(dir / "atlas_meta.json");
  const auto curves = bytes("curves.bin"), glyphs = bytes("glyphs.bin"), info = bytes("grid_info.bin"),
             grid = bytes("grid.bin");
  auto atlas = build_vector_atlas({meta, curves, glyphs, info, grid});
  if (!atlas) std::abort();
  return std::move(*atlas);
}

// A board of text elements with both Roboto Regular atlases and the GPU objects of the plugin.
struct GpuBoard {
  // Declared first so that it is destroyed last, after the target and the plugin whose GPU objects
  // came from its device.
  Gpu g;
  renderer::RenderTarget target;
  core::World world;
  std::vector<ecs::Entity> entities;
  TextElementPlugin plugin;
  core::Camera camera;
  GpuBoard(std::uint32_t width, std::uint32_t height) {
    target = renderer::board_offscreen_target(g.instance, g.instance.request_adapter(), g.device, g.queue);
    target.config.width = width;
    target.config.height = height;
    // The same format as the colour texture in `page_frame`, and set before `init_gpu`, which
    // receives this target; a pipeline can only draw into attachments of its own format.
    target.config.format = gpu::TextureFormat::Rgba8Unorm;
    plugin.init_gpu(target);
    // This borrow lasts until the constructor returns, so it has ended before `add` or `prepare`
    // can run.
    auto s = plugin.font_store()->borrow_mut();
    auto config = decode_font_config(read_file(fs::path(TARVEL_FONT_ASSETS_DIR) / "fonts.json"));
    if (!config) std::abort();
    s->replace_config(std::move(*config));
    // Set by hand, since the config is put into the store directly here.
    s->config_loaded = true;
    s->store_font_atlas_record({"roboto", 0}, roboto_sdf());
    // The vector atlas goes in under the same key as the SDF one, so the store holds both kinds
    // for Roboto Regular.
    s->store_font_atlas_record_b({"roboto", 0}, roboto_vector());
    // For a 1280 x 720 board the values are 1280, 720, 640, 360 and 1: the view is centred on its
    // own middle, so board positions match page pixels.
    camera = {float(width), float(height), width / 2.0f, height / 2.0f, 1.0f};
  }
  // Sets the family explicitly to the one the atlases are stored under. The entity also joins
  // `entities`, the list that both `update_world` and `prepare` are given.
  ecs::Entity add(std::string text, float size, float x, float y) {
    auto e = world.spawn_empty_entity();
    TextContent c = text_content_new(std::move(text), size);
    c.font_family = "roboto";
    (void)world.insert(e, std::move(c));
    (void)world.insert(e, core::Transform{x, y});
    entities.push_back(e);
    return e;
  }
  // Runs the plugin's prepare step for one frame and returns its draw items. `full` becomes the
  // context's `full_pass`.
  std::vector<scene::DrawItem> prepare(bool full) {
    std::vector<scene::DrawItem> items;
    scene::RenderContext ctx;
    ctx.gpu = &target;
    ctx.camera = camera;
    ctx.full_pass = full;
    plugin.prepare(world, entities, ctx, items);
    // Drops the recorded changes after the frame, so the next call sees an unchanged world unless
    // something is edited in between.
    world.tracker() = core::ChangeTracker{};
    return items;
  }
};

// 10,000 texts on screen that the host routes to the plugin (a pan) without any change.
void BM_Prepare_10kUnchanged(benchmark::State& state) {
  GpuBoard b(4000, 4000);
  // Fills 40 columns 100 apart and 250 rows 16 apart. The last element lands at (3900, 3984), so
  // every origin lies within the 4000 x 4000 view. `i / 40` is an integer division, made before
  // the cast, which gives whole rows.
  for (int i = 0; i < kElements; ++i) b.add(text_of(i), 16.0f, float(i % 40) * 100.0f, float(i / 40) * 16.0f);
  b.plugin.update_world(b.world, b.entities);
  (void)b.prepare(true);
  std::size_t items = 0;
  // The update and one full prepare have run by now, so the timed calls find nothing new.
  for (auto _ : state) items = b.prepare(false).size();
  state.counters["items"] = static_cast<double>(items);
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_Prepare_10kUnchanged)->Unit(benchmark::kMillisecond);

// Peer: a plain loop over the same components that makes the same draw items.
void BM_PlainPrepareLoop_10k(benchmark::State& state) {
  core::World world;
  std::vector<ecs::Entity> entities;
  for (int i = 0; i < kElements; ++i) {
    auto e = world.spawn_empty_entity();
    (void)world.insert(e, text_content_new(text_of(i), 16.0f));
    (void)world.insert(e, core::Transform{float(i % 40) * 100.0f, float(i / 40) * 16.0f});
    entities.push_back(e);
  }
  std::vector<scene::DrawItem> items;
  for (auto _ : state) {
    items.clear();
    for (auto e : entities) {
      const auto* t = world.get<core::Transform>(e);
      const auto* c = world.get<TextContent>(e);
      if (!t || !c) continue;
      scene::DrawItem item;
      item.entity = e;
      // A rough box without any measuring, one font size wide per character: "Label 0" at size 16
      // gets 112 by 16, standing on the element's y.
      item.bounds = {t->x, t->y - c->font_size, t->x + c->font_size * float(c->text.size()), t->y};
      items.push_back(item);
    }
    benchmark::DoNotOptimize(items.data());
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_PlainPrepareLoop_10k)->Unit(benchmark::kMillisecond);

// A 1280 x 720 page of 100 px vector text: one frame drawn and finished per iteration.
void page_frame(benchmark::State& state, bool with_text) {
  GpuBoard b(1280, 720);
  const char* lines[] = {"The quick brown fox", "jumps over the lazy", "dog. Pack my box with",
                         "five dozen liquor", "jugs. Sphinx of black", "quartz, judge my vow!", "How vexingly quick"};
  int row = 0;
  // Rows sit 100 apart starting at y = 90, so the seventh lands at 690, still inside the 720 high
  // page.
  for (const char* line : lines) b.add(line, 100.0f, 10.0f, 90.0f + 100.0f * float(row++));
  b.plugin.update_world(b.world, b.entities);
  const auto items = b.prepare(true);
  scene::DrawBatch batch;
  batch.items = items;
  // Marks the batch as this plugin's own, as it is built by hand here.
  batch.plugin_id = kPluginId;
  auto colour = *b.g.device.create_texture({"page", {1280, 720, 1}, 1, 1, gpu::TextureFormat::Rgba8Unorm,
                                           gpu::TextureUsage::RenderAttachment, {}});
  auto depth = *renderer::create_depth_stencil_texture(b.g.device, 1, 1280, 720);
  // The page uses the plugin's own camera, rewritten here to the page's view.
  const auto cam = renderer::camera_uniform_from_camera(b.camera);
  (void)b.g.queue.write_buffer(b.plugin.camera_objects->buffer, 0, std::as_bytes(std::span(&cam, 1)));
  renderer::GpuBackend backend;
  std::uint32_t draws = 0;
  for (auto _ : state) {
    // Finishing an encoder uses it up, so every frame needs a new one.
    auto encoder = b.g.device.create_command_encoder("page");
    {
      gpu::RenderPassDescriptor d;
      d.color_attachments.push_back(
          gpu::RenderPassColorAttachment{colour.create_view(), std::nullopt, gpu::LoadOp::Clear, gpu::StoreOp::Store, {1, 1, 1, 1}});
      gpu::RenderPassDepthStencilAttachment ds;
      ds.view = depth.view;
      d.depth_stencil_attachment = ds;
      gpu::RenderPass pass = encoder.begin_render_pass(d);
      scene::PassContext pc;
      pc.pass = &pass;
      pc.draw_counter = &draws;
      if (with_text) b.plugin.draw(backend, batch, pc);
      // The pass has to end before its encoder can be finished below.
      pass.end();
    }
    auto buffers = std::array{encoder.finish()};
    if (!b.g.queue.submit(buffers)) std::abort();
    // Waiting in every iteration makes the time include the rasterising, not just the submission.
    b.g.queue.wait_idle();
  }
  // The count comes from the prepared batch and not from drawing, so the empty page reports it
  // too.
  state.counters["glyphs"] = static_cast<double>(b.plugin.vector_renderer->batches.begin()->second.instances.size());
}
void BM_VectorPage_1280x720(benchmark::State& state) { page_frame(state, true); }
BENCHMARK(BM_VectorPage_1280x720)->Unit(benchmark::kMillisecond);
// Peer: the same frame (clear, submit, finish) with nothing drawn.
void BM_EmptyPage_1280x720(benchmark::State& state) { page_frame(state, false); }
BENCHMARK(BM_EmptyPage_1280x720)->Unit(benchmark::kMillisecond);

}  // namespace

// Defines `main`, so a program that links this file must not bring another.
BENCHMARK_MAIN();
