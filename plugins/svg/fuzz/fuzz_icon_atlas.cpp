// The icon atlas parser on arbitrary bytes: it answers an atlas or an error text, and an atlas
// keeps the invariants its users rely on; the stroke geometry built from it indexes only data
// that is there, since the shader reads without bounds checks, and so does a glyph's grid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "tarvel/plugins/svg/atlas.hpp"
#include "tarvel/plugins/svg/renderers/stroke.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarvel::plugin_svg;
  auto atlas = parse_icon_atlas(std::span(data, size));
  if (!atlas) return 0;
  const std::size_t glyphs = atlas->glyph_names.size();
  if (atlas->glyph_meta.size() != glyphs * 6 || atlas->glyph_paths.size() != glyphs * 2 ||
      atlas->curves.size() % 6 != 0 ||
      atlas->grid.size() != std::size_t{atlas->grid_width} * atlas->grid_height * 4)
    std::abort();
  for (const auto& name : atlas->glyph_names) {
    const auto g = find_glyph(*atlas, name);
    if (!g || atlas->glyph_names[*g] != name) std::abort();
    (void)glyph_path_range(*atlas, *g);
  }
  const auto geometry = build_stroke_geometry(*atlas);
  if (!geometry) return 0;
  const std::uint64_t curves = geometry->points.size() / 6;
  if (geometry->glyphs.size() != glyphs || geometry->gradients.empty()) std::abort();
  for (const auto& path : geometry->paths) {
    if (path.curve_start < 0 || path.curve_count <= 0 ||
        std::uint64_t(path.curve_start) + std::uint64_t(path.curve_count) > curves ||
        path.gradient_id > atlas->gradients.size())
      std::abort();
  }
  for (const auto& glyph : geometry->glyphs) {
    if (glyph.path_start < 0 || glyph.path_count < 0 ||
        std::uint64_t(glyph.path_start) + std::uint64_t(glyph.path_count) > geometry->paths.size())
      std::abort();
  }
  // One glyph's lazy grid: refused above the curve cap, and below it only past the entry cap (the
  // two bound the build's time); else every cell's list lies in the block and names one of the
  // glyph's paths.
  std::uint64_t glyph_curves = 0;
  for (std::int32_t i = 0; i < geometry->glyphs[0].path_count; ++i)
    glyph_curves += std::uint64_t(geometry->paths[std::size_t(geometry->glyphs[0].path_start + i)].curve_count);
  const auto grid = build_glyph_grid(*geometry, 0);
  if (glyph_curves > kGridBuildCurveCap && grid) std::abort();
  if (!grid) {
    if (glyph_curves <= kGridBuildCurveCap && grid.error().find(" grid entries;") == std::string::npos) std::abort();
    return 0;
  }
  const auto& block = *grid;
  if (block.size() < kGridHeaderWords || block.size() - kGridHeaderWords > kGridBuildEntryCap) std::abort();
  for (std::uint32_t cell = 0; cell < kGridSize * kGridSize; ++cell) {
    const std::uint64_t start = block[2 * cell], count = block[2 * cell + 1];
    if (start < kGridHeaderWords || start + count > block.size()) std::abort();
    for (std::uint64_t i = start; i < start + count; ++i)
      if ((block[i] & ~kGridSolidFillFlag) >= std::uint32_t(geometry->glyphs[0].path_count)) std::abort();
  }
  return 0;
}
