// Feeds one page SVG from the service (or whoever answers a page URL) to the page build with
// a tight budget: a hostile page ends in a page or none, never a crash or a hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tarvel/plugins/pdf/document/build.hpp"

using namespace tarvel::plugin_pdf;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  PdfBuildLimits limits;
  limits.elements = 20'000;
  limits.referenced_elements = 5'000;
  limits.glyph_placements = 5'000;
  limits.mesh_vertices = 50'000;
  limits.image_placements = 16;
  limits.pixel_bytes = 16u << 20;
  PdfBuildReport report;
  if (auto doc = build_pdf_document(text, limits, &report)) {
    for (const auto& item : doc->draw_items) {
      if (item.kind == kDrawImage && item.first >= doc->images.size()) __builtin_trap();
      if (item.kind == kDrawMesh && std::size_t(item.first) + item.count > doc->mesh_vertices.size()) __builtin_trap();
    }
    for (const auto& g : doc->glyph_placements)
      if (g.glyph >= doc->glyphs.size()) __builtin_trap();
  }
  return 0;
}
