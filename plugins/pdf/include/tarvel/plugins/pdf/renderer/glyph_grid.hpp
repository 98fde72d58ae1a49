#pragma once
// The per-glyph curve grid of the glyph shader: the outline's curves in the unit box of its
// bounds and a 32 × 32 grid whose cells list the curves near them, packed as texel blocks.
// Entries are cached per thread by the outline, first in first out.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "tarvel/plugins/pdf/document/records.hpp"

namespace tarvel::plugin_pdf {

inline constexpr std::uint32_t kGridCells = 32;
inline constexpr std::uint32_t kGridSlots = 32;
inline constexpr std::size_t kGlyphGridCacheLimit = 768;

using GridTexel = std::array<std::uint16_t, 4>;
using GridBlock = std::vector<GridTexel>;  // 32 × 32 texels, row-major

struct GridCell {
  std::vector<std::uint32_t> curves;  // in order of first contact
  bool inside = false;
};

struct GlyphGridEntry {
  std::vector<std::array<float, 2>> points;  // p0, p1, p2 per curve
  std::vector<GridBlock> blocks;             // block 0 always, at most eight
};

// Cells of the glyph, row-major (row from the normalized y, downward from the top).
std::vector<GridCell> build_glyph_grid(const PdfGlyph& glyph, std::vector<std::array<float, 2>>* points = nullptr);
std::vector<GridBlock> pack_grid_blocks(const std::vector<GridCell>& cells);
std::shared_ptr<const GlyphGridEntry> cached_glyph_grid(const PdfGlyph& glyph);
std::size_t glyph_grid_cache_size();
void clear_glyph_grid_cache();

}  // namespace tarvel::plugin_pdf
