// Building a page vector document from a converted text page, against librsvg loading the
// same SVG and rendering it once at 1:1 into a cairo image surface; and a second page of the
// same fonts with the glyph outline cache warm against it cleared; and the GPU build of that
// second page on the headless device with the glyph grid cache warm against it cleared; and
// the board frames of 100 pages: a pan with about nine pages in view against the same frame
// with every page's items handed to the draw, and zoomed out below 42 pixels a page, the frame
// in low detail against the same frame with low detail off.
#include <benchmark/benchmark.h>
#include <librsvg/rsvg.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "headless_board.hpp"
#include "pdf_fixtures.hpp"
#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/plugins/pdf/page.hpp"
#include "tarvel/plugins/pdf/renderer.hpp"
#include "tarvel/plugins/pdf/document/build.hpp"
#include "tarvel/plugins/pdf/document/glyph_outline.hpp"
#include "tarvel/plugins/pdf/renderer/glyph_grid.hpp"
#include "tarvel/plugins/pdf/renderer/gpu_state.hpp"
#include "tarvel/utils/tasks/local_set.hpp"

namespace {

using namespace tarvel::plugin_pdf;
namespace gpu = tarvel::gpu;

// Two text pages of the same two fonts, converted once.
const std::vector<std::string>& text_pages() {
  static const std::vector<std::string> pages = [] {
    const auto dir = std::filesystem::temp_directory_path() / ("tarvel-pdf-bench-" + std::to_string(::getpid()));
    auto streams = pdf_fixture::page_streams();
    std::string second = streams[0];
    for (auto& c : second)
      if (c == 'q') c = 'p';
    const auto pdf = pdf_fixture::make_pdf(dir, pdf_fixture::solid_png(2, 2, 0xFFFFFF80u),
                                           pdf_fixture::solid_png(2, 2, 0xFFFFFFFFu), "b.png", {streams[0], second});
    auto out = pdf ? pdf_fixture::convert_to_svg(*pdf) : std::vector<std::string>{};
    std::filesystem::remove_all(dir);
    if (out.size() != 2) std::fprintf(stderr, "the fixture PDF could not be made or converted\n");
    return out;
  }();
  return pages;
}

void BM_BuildPdfDocument(benchmark::State& state) {
  const auto& page = text_pages().at(0);
  for (auto _ : state) {
    clear_glyph_outline_cache();
    auto doc = build_pdf_document(page);
    benchmark::DoNotOptimize(doc);
  }
  state.counters["glyphs"] = double(build_pdf_document(page)->glyph_placements.size());
}
BENCHMARK(BM_BuildPdfDocument)->Unit(benchmark::kMillisecond);

void BM_LibrsvgLoadAndRender(benchmark::State& state) {
  const auto& page = text_pages().at(0);
  for (auto _ : state) {
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(page.data()), page.size(), &error);
    if (!handle) {
      state.SkipWithError("librsvg could not read the page");
      if (error) g_error_free(error);
      return;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 612, 792);
    cairo_t* cr = cairo_create(surface);
    const RsvgRectangle viewport{0, 0, 612, 792};
    rsvg_handle_render_document(handle, cr, &viewport, nullptr);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    g_object_unref(handle);
  }
}
BENCHMARK(BM_LibrsvgLoadAndRender)->Unit(benchmark::kMillisecond);

void BM_SecondPageColdCache(benchmark::State& state) {
  const auto& page = text_pages().at(1);
  for (auto _ : state) {
    clear_glyph_outline_cache();
    benchmark::DoNotOptimize(build_pdf_document(page));
  }
}
BENCHMARK(BM_SecondPageColdCache)->Unit(benchmark::kMillisecond);

void BM_SecondPageWarmCache(benchmark::State& state) {
  clear_glyph_outline_cache();
  (void)build_pdf_document(text_pages().at(0));
  const auto& page = text_pages().at(1);
  for (auto _ : state) benchmark::DoNotOptimize(build_pdf_document(page));
}
BENCHMARK(BM_SecondPageWarmCache)->Unit(benchmark::kMillisecond);

// The headless device and the three passes, made once.
struct Device {
  gpu::Instance instance;
  gpu::Device device;
  gpu::Queue queue;
  PdfPasses passes;
  static Device make() {
    auto instance = gpu::Instance::create_headless();
    if (!instance) std::abort();
    auto adapter = instance->request_adapter();
    auto devices = adapter.request_device("pdf_bench_device");
    if (!devices) std::abort();
    PdfPasses passes =
        create_pdf_passes(devices->device, devices->queue, gpu::TextureFormat::Rgba8UnormSrgb, 1, false);
    return {std::move(*instance), std::move(devices->device), std::move(devices->queue), std::move(passes)};
  }
};
Device& device() {
  static Device d = Device::make();
  return d;
}

void page_gpu(benchmark::State& state, bool warm) {
  Device& d = device();
  const auto first = build_pdf_document(text_pages().at(0));
  const auto second = build_pdf_document(text_pages().at(1));
  if (!first || !second) std::abort();
  clear_glyph_grid_cache();
  (void)build_page_gpu(*first, "page-1.svg", d.passes, d.device, d.queue);
  d.queue.wait_idle();
  for (auto _ : state) {
    if (!warm) clear_glyph_grid_cache();
    auto gpu = build_page_gpu(*second, "page-2.svg", d.passes, d.device, d.queue);
    d.queue.wait_idle();
    benchmark::DoNotOptimize(gpu);
  }
  state.counters["glyphs"] = double(second->glyph_placements.size());
}
void BM_PageGpuWarmGridCache(benchmark::State& state) { page_gpu(state, true); }
BENCHMARK(BM_PageGpuWarmGridCache)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_PageGpuClearedGridCache(benchmark::State& state) { page_gpu(state, false); }
BENCHMARK(BM_PageGpuClearedGridCache)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kPages = 100;

// 100 pages of the two fixture pages in rows of 10, every one loaded and built: loads start on
// the local set but never run, their documents are handed in as they would arrive.
struct PdfBoard : tarvel::bench::HeadlessBoard {
  tarvel::utils::tasks::LocalSet local;
  tarvel::utils::tasks::LocalSet::Enter enter{local};
  double now = 1000;
  PdfRenderer* pdf = nullptr;
  std::vector<tarvel::renderer::Entity> pages;
  tarvel::scene::DrawBatch every_page;  // every page's item, as no culling would hand them

  explicit PdfBoard(float zoom) {
    auto owned = std::make_unique<PdfRenderer>();
    pdf = owned.get();
    pdf->clock = [this] { return now; };
    attach(std::move(owned));
    const auto first = build_pdf_document(text_pages().at(0));
    const auto second = build_pdf_document(text_pages().at(1));
    if (!first || !second) std::abort();
    for (int i = 0; i < kPages; ++i) {
      const auto e = host.world.spawn_empty_entity();
      (void)host.world.insert(e, tarvel::core::Transform{float(i % 10) * 700.0f, float(i / 10) * 900.0f});
      PdfPageSource source;
      source.svg_url = i % 2 == 0 ? "page-1.svg" : "page-2.svg";
      source.width = 612;
      source.height = 792;
      (void)host.world.insert(e, source);
      (void)host.world.insert(e, tarvel::core::BoundingBox{-306, -396, 306, 396});
      pages.push_back(e);
      tarvel::scene::DrawItem item;
      item.entity = e;
      item.plugin_id = pdf->id();
      item.batch_key = {1, 0};
      every_page.items.push_back(item);
    }
    every_page.plugin_id = pdf->id();
    every_page.batch_key = {1, 0};
    // Every page in view while they load and build, then the camera of the figures.
    camera.zoom = 0.05f;
    camera.x = 3150;
    camera.y = 4050;
    for (int f = 0; f < 2000 && (pdf->page_gpu.size() < std::size_t(kPages) || pdf->has_pending_work()); ++f) {
      now += 200;
      (void)draw(frame().batches);
      if (pdf->in_flight_url) {
        const auto& doc = *pdf->in_flight_url == "page-1.svg" ? *first : *second;
        pdf->results->borrow_mut()->push_back({*pdf->in_flight_url, doc});
      }
    }
    if (pdf->page_gpu.size() < std::size_t(kPages)) std::abort();
    // Two frames of a steady camera settle the detail of the figures' zoom.
    camera.zoom = zoom;
    for (int f = 0; f < 2; ++f) (void)draw(frame().batches);
    wait();
  }
};

// Each frame pans the camera 10 units back or forth; `all` hands every page's item to the draw.
void pan(benchmark::State& state, float zoom, bool all, bool low_detail) {
  PdfBoard b(zoom);
  b.pdf->low_detail_allowed = low_detail;
  const float x = b.camera.x;
  std::int64_t i = 0;
  std::uint32_t draws = 0;
  for (auto _ : state) {
    b.camera.x = x + (i++ % 2 == 0 ? 10.0f : -10.0f);
    auto r = b.frame();
    draws = all ? b.draw({b.every_page}) : b.draw(r.batches);
    b.wait();
  }
  state.counters["draws"] = draws;
}
// About nine pages in view: 2,844 × 1,600 units, four columns of two rows and their edges.
constexpr float kNinePagesZoom = 0.45f;
// 792 units at 0.05 are under 42 pixels.
constexpr float kBelow42PixelsZoom = 0.05f;

void BM_PdfPanCulled(benchmark::State& state) { pan(state, kNinePagesZoom, false, true); }
void BM_PdfPanEveryPageDrawn(benchmark::State& state) { pan(state, kNinePagesZoom, true, true); }
void BM_PdfZoomedOutLowDetail(benchmark::State& state) { pan(state, kBelow42PixelsZoom, false, true); }
void BM_PdfZoomedOutFullDetail(benchmark::State& state) { pan(state, kBelow42PixelsZoom, false, false); }
BENCHMARK(BM_PdfPanCulled)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PdfPanEveryPageDrawn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PdfZoomedOutLowDetail)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PdfZoomedOutFullDetail)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
