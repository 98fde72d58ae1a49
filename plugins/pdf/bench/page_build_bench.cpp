// Building a page vector document from a converted text page, against librsvg loading the
// same SVG and rendering it once at 1:1 into a cairo image surface; and a second page of the
// same fonts with the glyph outline cache warm against it cleared; and the GPU build of that
// second page on the headless device with the glyph grid cache warm against it cleared; and
// the board frames of 100 pages: a pan with about nine pages in view against the same frame
// with every page's items handed to the draw, against the pages drawn directly (no pictures)
// and against 100 image elements of the same sizes; closer in, with large pictures and past
// them; the frame that draws the pictures again once a zoom has settled; and zoomed out below
// 42 pixels a page, the frame in low detail against the same frame with low detail off.
#include <benchmark/benchmark.h>
#include <librsvg/rsvg.h>
#include <unistd.h>

#include <chrono>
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
#include "tarvel/plugins/pdf/renderer/page_picture.hpp"
#include "tarvel/plugins/image-element/components.hpp"
#include "tarvel/plugins/image-element/loader.hpp"
#include "tarvel/plugins/image-element/renderer.hpp"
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

// librsvg loading the fixture text page and rendering it once into a width × height surface.
void librsvg_load_and_render(benchmark::State& state, int width, int height) {
  const auto& page = text_pages().at(0);
  for (auto _ : state) {
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(page.data()), page.size(), &error);
    if (!handle) {
      state.SkipWithError("librsvg could not read the page");
      if (error) g_error_free(error);
      return;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    const RsvgRectangle viewport{0, 0, double(width), double(height)};
    rsvg_handle_render_document(handle, cr, &viewport, nullptr);
    cairo_surface_flush(surface);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    g_object_unref(handle);
  }
}
void BM_LibrsvgLoadAndRender(benchmark::State& state) { librsvg_load_and_render(state, 612, 792); }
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
    settle(zoom);
  }
  // The camera at `zoom`, then frames past the pictures' settle time until none is pending:
  // the detail of the zoom and the pages' pictures at its scale are made.
  void settle(float zoom) {
    camera.zoom = zoom;
    for (int f = 0; f < 2 || (f < 40 && pdf->pictures_pending()); ++f) {
      now += 100;
      (void)draw(frame().batches);
    }
    wait();
  }
};

// Each frame pans the camera 10 units back or forth; `all` hands every page's item to the draw;
// without `pictures` every page is drawn directly every frame, as before pages had pictures.
void pan(benchmark::State& state, float zoom, bool all, bool low_detail, bool pictures = true) {
  PdfBoard b(zoom);
  b.pdf->low_detail_allowed = low_detail;
  b.pdf->pictures_allowed = pictures;
  // Closer in, the view is on the middle of a text page's lines (page 44, at 2800, 3600).
  if (zoom > 1) b.camera.x = 2800, b.camera.y = 3600;
  b.settle(zoom);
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

// Pages about 4,750 pixels high, past a picture's size: drawn directly.
constexpr float kPastPicturesZoom = 6.0f;
// Pages about 2,000 pixels high: pictures of 1,530 × 1,980 texels.
constexpr float kLargePicturesZoom = 2.5f;

void BM_PdfPanCulled(benchmark::State& state) { pan(state, kNinePagesZoom, false, true); }
void BM_PdfPanDrawnDirectly(benchmark::State& state) { pan(state, kNinePagesZoom, false, true, false); }
void BM_PdfPanLargePictures(benchmark::State& state) { pan(state, kLargePicturesZoom, false, true); }
void BM_PdfPanLargeDrawnDirectly(benchmark::State& state) { pan(state, kLargePicturesZoom, false, true, false); }
void BM_PdfPanPastPictures(benchmark::State& state) { pan(state, kPastPicturesZoom, false, true); }
void BM_PdfPanPastDrawnDirectly(benchmark::State& state) { pan(state, kPastPicturesZoom, false, true, false); }
BENCHMARK(BM_PdfPanDrawnDirectly)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PdfPanLargePictures)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PdfPanLargeDrawnDirectly)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PdfPanPastPictures)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PdfPanPastDrawnDirectly)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
void BM_PdfPanEveryPageDrawn(benchmark::State& state) { pan(state, kNinePagesZoom, true, true); }
void BM_PdfZoomedOutLowDetail(benchmark::State& state) { pan(state, kBelow42PixelsZoom, false, true); }
void BM_PdfZoomedOutFullDetail(benchmark::State& state) { pan(state, kBelow42PixelsZoom, false, false); }
BENCHMARK(BM_PdfPanCulled)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PdfPanEveryPageDrawn)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PdfZoomedOutLowDetail)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PdfZoomedOutFullDetail)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The frames in which the nine pages in view are drawn again once a zoom has settled: each
// iteration zooms between 0.45 and 0.5 and draws one frame inside the settle time (the pictures
// drawn scaled, untimed), then times the frames past it until no picture is pending: the
// time is their sum, "longest_ms" the longest of them.
void BM_PdfZoomSettledFrames(benchmark::State& state) {
  PdfBoard b(kNinePagesZoom);
  std::int64_t i = 0;
  double longest = 0, frames = 0;
  const std::uint64_t before = b.pdf->picture_renders;
  for (auto _ : state) {
    b.camera.zoom = i++ % 2 == 0 ? 0.5f : kNinePagesZoom;
    b.now += 16;
    (void)b.draw(b.frame().batches);
    b.wait();
    b.now += kPictureSettleMs;
    double total = 0;
    for (int f = 0; f < 40 && (f == 0 || b.pdf->pictures_pending()); ++f, ++frames) {
      b.now += 16;
      const auto start = std::chrono::steady_clock::now();
      (void)b.draw(b.frame().batches);
      b.wait();
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      total += t, longest = std::max(longest, t);
    }
    state.SetIterationTime(total);
  }
  state.counters["longest_ms"] = longest * 1000;
  state.counters["frames"] = frames / double(std::max<std::int64_t>(i, 1));
  state.counters["pictures"] = double(b.pdf->picture_renders - before) / double(std::max<std::int64_t>(i, 1));
}
BENCHMARK(BM_PdfZoomSettledFrames)->Unit(benchmark::kMillisecond)->UseManualTime();

// The peer of the pan: 100 image elements of the pages' size and places, their pictures of the
// size the pages' pictures have at 0.45 (276 × 357), two pictures as there are two pages.
tarvel::picture::Rgba8 page_sized_picture(int n) {
  tarvel::picture::Rgba8 p;
  p.width = 276;
  p.height = 357;
  p.pixels.resize(std::size_t{p.width} * p.height * 4);
  for (std::size_t i = 0; i < std::size_t{p.width} * p.height; ++i) {
    p.pixels[i * 4 + 0] = std::uint8_t(n * 97 + i % 251);
    p.pixels[i * 4 + 1] = std::uint8_t(i / 276);
    p.pixels[i * 4 + 2] = std::uint8_t(200 - n * 50);
    p.pixels[i * 4 + 3] = 255;
  }
  return p;
}

struct ImagePageBoard : tarvel::bench::HeadlessBoard {
  explicit ImagePageBoard(float zoom) {
    namespace img = tarvel::plugin_image_element;
    auto owned = std::make_unique<img::ImageRenderPlugin>();
    auto* plugin = owned.get();
    attach(std::move(owned));
    for (int n = 0; n < 2; ++n)
      plugin->loaded_images()->borrow_mut()->push_back(
          {"/assets/bench/page-" + std::to_string(n) + ".png", {img::mip_chain(page_sized_picture(n), 8192)}, {}});
    for (int i = 0; i < kPages; ++i) {
      const auto e = host.world.spawn_empty_entity();
      (void)host.world.insert(e, tarvel::core::Transform{float(i % 10) * 700.0f, float(i / 10) * 900.0f});
      (void)host.world.insert(e, img::ImageSource{"/assets/bench/page-" + std::to_string(i % 2) + ".png", "", "", 612, 792, 0});
      (void)host.world.insert(e, tarvel::core::BoundingBox{-306, -396, 306, 396});
    }
    camera.zoom = zoom;
    camera.x = 3150;
    camera.y = 4050;
    for (int f = 0; f < 3; ++f) (void)draw(frame().batches);
    wait();
  }
};

void BM_ImagePanSameSizes(benchmark::State& state) {
  ImagePageBoard b(kNinePagesZoom);
  const float x = b.camera.x;
  std::int64_t i = 0;
  std::uint32_t draws = 0;
  for (auto _ : state) {
    b.camera.x = x + (i++ % 2 == 0 ? 10.0f : -10.0f);
    draws = b.draw(b.frame().batches);
    b.wait();
  }
  state.counters["draws"] = draws;
}
BENCHMARK(BM_ImagePanSameSizes)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// One text page to pixels with cold glyph caches, at 556 × 720 (the page's height fills the
// 720 rows): our document build, page GPU build and first frame (its pictures drawn) against
// librsvg loading the page and rendering it once at that size.
void text_page_to_pixels(benchmark::State& state, bool pictures) {
  PdfBoard b(kNinePagesZoom);
  b.pdf->pictures_allowed = pictures;
  const std::uint64_t before = b.pdf->picture_renders;
  const std::string& svg = text_pages().at(0);
  b.camera.zoom = 720.0f / 792.0f;
  b.camera.x = 2800, b.camera.y = 3600;
  std::optional<tarvel::renderer::Entity> shown;
  std::int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (shown) (void)b.host.world.world_despawn(*shown);
    for (const auto e : b.pages) (void)b.host.world.world_despawn(e);
    b.pages.clear();
    const auto e = b.host.world.spawn_empty_entity();
    (void)b.host.world.insert(e, tarvel::core::Transform{2800, 3600});
    PdfPageSource source;
    source.svg_url = "cold-" + std::to_string(n++) + ".svg";
    source.width = 612;
    source.height = 792;
    (void)b.host.world.insert(e, source);
    (void)b.host.world.insert(e, tarvel::core::BoundingBox{-306, -396, 306, 396});
    b.pdf->update_world(b.host.world, std::span(&e, 1));
    shown = e;
    clear_glyph_outline_cache();
    clear_glyph_grid_cache();
    state.ResumeTiming();
    b.pdf->results->borrow_mut()->push_back({source.svg_url, build_pdf_document(svg)});
    (void)b.draw(b.frame().batches);
    b.wait();
  }
  state.counters["pictures"] = double(b.pdf->picture_renders - before) / double(std::max<std::int64_t>(n, 1));
}
void BM_PdfTextPageToPixels(benchmark::State& state) { text_page_to_pixels(state, true); }
void BM_PdfTextPageToPixelsDrawnDirectly(benchmark::State& state) { text_page_to_pixels(state, false); }
BENCHMARK(BM_PdfTextPageToPixels)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_PdfTextPageToPixelsDrawnDirectly)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_LibrsvgTextPageToPixels(benchmark::State& state) { librsvg_load_and_render(state, 556, 720); }
BENCHMARK(BM_LibrsvgTextPageToPixels)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
