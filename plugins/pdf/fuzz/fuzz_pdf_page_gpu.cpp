// A page SVG from whoever answers a page URL, built into a document with tight budgets and
// then into the page's GPU state on a headless device: no crash, no hang, every part sized.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tarvel/gpu/device.hpp"
#include "tarvel/plugins/pdf/document/build.hpp"
#include "tarvel/plugins/pdf/renderer/gpu_state.hpp"

using namespace tarvel;
using namespace tarvel::plugin_pdf;

namespace {

// Members are destroyed in reverse order, so the passes go first, then the queue, the device and
// the instance.
struct Gpu {
  gpu::Instance instance;
  gpu::Device device;
  gpu::Queue queue;
  PdfPasses passes;
};

// Made on the first call and kept for the whole process, so inputs share one device and its
// passes. A failed setup is kept too: the empty optional is returned from then on, with no second
// try.
std::optional<Gpu>& shared_gpu() {
  static std::optional<Gpu> g = []() -> std::optional<Gpu> {
    auto instance = gpu::Instance::create_headless();
    if (!instance) return std::nullopt;
    auto devices = instance->request_adapter().request_device("fuzz_pdf_page_gpu");
    if (!devices) return std::nullopt;
    Gpu out{*instance, devices->device, devices->queue, {}};
    out.passes = create_pdf_passes(out.device, out.queue, gpu::TextureFormat::Rgba8Unorm, 1, false);
    return out;
  }();
  return g;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& g = shared_gpu();
  if (!g) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  PdfBuildLimits limits;
  limits.elements = 20'000;
  limits.referenced_elements = 5'000;
  limits.glyph_placements = 5'000;
  limits.mesh_vertices = 50'000;
  limits.image_placements = 16;
  limits.pixel_bytes = 16u << 20;
  auto doc = build_pdf_document(text, limits);
  if (!doc) return 0;
  const PdfPageGpu page = build_page_gpu(*doc, "fuzz.svg", g->passes, g->device, g->queue, 2048);
  if (page.page_images.size() != page.image_placeholders.size()) __builtin_trap();
  // Quads and left-out glyphs together must cover the document's glyphs: with 10 glyphs, 7 quads
  // and 2 left out make 9 and trap.
  if (page.glyph_quads.size() + page.glyphs_left_out < doc->glyphs.size()) __builtin_trap();
  if (page.mesh && page.mesh->vertex_count != doc->mesh_vertices.size()) __builtin_trap();
  // Waits before the page is destroyed at return, and keeps this input's GPU work from running on
  // into the next one on the shared device.
  g->queue.wait_idle();
  return 0;
}
