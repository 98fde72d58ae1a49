// Building a page vector document from a converted text page, against librsvg loading the
// same SVG and rendering it once at 1:1 into a cairo image surface; and a second page of the
// same fonts with the glyph outline cache warm against it cleared; and the GPU build of that
// second page on the headless device with the glyph grid cache warm against it cleared.
#include <benchmark/benchmark.h>
#include <librsvg/rsvg.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "pdf_fixtures.hpp"
#include "tarvel/plugins/pdf/document/build.hpp"
#include "tarvel/plugins/pdf/document/glyph_outline.hpp"
#include "tarvel/plugins/pdf/renderer/glyph_grid.hpp"
#include "tarvel/plugins/pdf/renderer/gpu_state.hpp"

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

}  // namespace
