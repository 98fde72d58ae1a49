#pragma once
// Glyphs as the icon atlas holds them, and their two written forms: the binary atlas
// (version 4) and one SVG per glyph drawn from the same curves.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "outline.hpp"

namespace tarvel::icon_atlas {

using font_atlas::Point;
using font_atlas::Quad;

struct Gradient {
  bool radial = false;
  std::array<float, 6> transform{1, 0, 0, 1, 0, 0};  // glyph point -> gradient space
  std::vector<std::pair<float, std::uint32_t>> stops;  // offset, 0xRRGGBBAA; at most eight
};

struct Path {
  std::vector<Quad> curves;  // unit box, y down
  bool even_odd = false;
  std::uint32_t fill = 0;    // 0xRRGGBBAA; alpha 0: no solid fill
  std::uint32_t stroke = 0;  // likewise
  float stroke_width = 0;
  int fill_gradient = 0;    // 1-based into the glyph set's gradients; 0 none
  int stroke_gradient = 0;
};

struct Glyph {
  std::string name;
  std::vector<Path> paths;
};

struct GlyphSet {
  std::vector<Glyph> glyphs;
  std::vector<Gradient> gradients;
};

std::vector<std::uint8_t> atlas_bytes(const GlyphSet& set);
std::string glyph_svg(const GlyphSet& set, const Glyph& glyph);

}  // namespace tarvel::icon_atlas
