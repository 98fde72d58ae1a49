#pragma once
// The SDF atlas of one face: a distance-field image of every character and the metadata text
// that places each one. Vertical metrics are in atlas pixels; horizontal ones are fractions of
// the atlas width, which the metadata's aspect turns back into pixels.

#include <filesystem>
#include <vector>

#include "face.hpp"

namespace tarvel::font_atlas {

inline constexpr int kSdfPixelsPerEm = 48;
inline constexpr int kSdfSpread = 8;      // pixels of distance on each side of the outline
inline constexpr int kSdfAtlasWidth = 1024;

// Writes <folder>/<stem>.js and <folder>/<stem>.png.
void write_sdf_atlas(FT_Face face, const std::vector<char32_t>& chars, const std::filesystem::path& folder,
                     const std::string& stem);

}  // namespace tarvel::font_atlas
