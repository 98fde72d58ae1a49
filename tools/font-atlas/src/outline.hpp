#pragma once
// A glyph outline as quadratic Bézier curves, and the grid of curve lists over its box.

#include <array>
#include <cstdint>
#include <vector>

#include "face.hpp"

namespace tarvel::font_atlas {

struct Point {
  float x = 0.0f, y = 0.0f;
};

struct Quad {
  Point p0, p1, p2;
};

// The outline of the loaded glyph (font units, y up); lines become curves whose control point
// is the midpoint, cubics are split into two quadratics.
std::vector<Quad> decompose_outline(const FT_Outline& outline);

// Even-odd test of a point against closed curves.
bool inside_even_odd(const std::vector<Quad>& curves, Point p);

inline constexpr int kSlotsPerCell = 16;
inline constexpr int kMaxCurvesPerGlyph = 254;  // a slot holds curve number + 2 in one byte

// One glyph's grid: cells × cells cells, each 16 byte slots (curve number + 2, 0 and 1 empty),
// in the texel order x, y, z, w of texel 0 to 3; texel 0's z < w marks the centre as inside.
struct GlyphGrid {
  int cells = 0;
  std::vector<std::array<std::uint8_t, kSlotsPerCell>> slots;  // row by row, top row first
};

// `curves` in normalised box coordinates (0 to 1, y down). Picks the smallest cell count whose
// cells, widened by a margin for the pixel window, each meet at most 16 curves.
GlyphGrid build_glyph_grid(const std::vector<Quad>& curves);

}  // namespace tarvel::font_atlas
