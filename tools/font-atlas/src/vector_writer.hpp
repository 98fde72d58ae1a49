#pragma once
// The vector atlas of one face: atlas_meta.json, curves.bin, glyphs.bin, grid_info.bin and
// grid.bin. Curves are in each glyph's normalised box (0 to 1, y down); the box written to the
// metadata is that outline box widened by a tenth on each side, the margin the vector program
// samples around the outline.

#include <filesystem>
#include <vector>

#include "face.hpp"

namespace tarvel::font_atlas {

inline constexpr int kGridWidth = 500;  // texels; rows are 2000 bytes, not a multiple of 256

void write_vector_atlas(FT_Face face, const std::vector<char32_t>& chars, const std::filesystem::path& folder);

}  // namespace tarvel::font_atlas
