#pragma once
// The vector atlas of one font variant: JSON metadata and four little-endian binary files
// of quadratic outlines and the per-glyph grid of curve lists the GPU evaluates.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvel::plugin_text_element {

struct CharMapping {
  std::string ch;  // JSON key "char"; only its first character counts
  std::uint32_t index = 0;
  float advance_width = 0.0f;
  std::array<float, 2> bounds_min{};
  std::array<float, 2> bounds_max{};
  friend bool operator==(const CharMapping&, const CharMapping&) = default;
};

struct LineMetrics {
  float units_per_em = 0.0f;
  float ascender = 0.0f;
  float descender = 0.0f;
  float line_gap = 0.0f;
  float underline_position = 0.0f;
  float underline_thickness = 0.0f;
  float strikeout_position = 0.0f;
  float strikeout_thickness = 0.0f;
  friend bool operator==(const LineMetrics&, const LineMetrics&) = default;
};

struct AtlasMeta {
  std::uint32_t version = 0;
  std::uint32_t grid_size = 0;
  std::uint16_t units_per_em = 0;
  std::uint32_t glyphs_per_row = 32;
  std::uint32_t grid_width = 0;
  std::uint32_t grid_height = 0;
  std::uint32_t glyph_count = 0;
  std::uint32_t curve_count = 0;
  std::vector<CharMapping> char_map;
  LineMetrics line_metrics;
  friend bool operator==(const AtlasMeta&, const AtlasMeta&) = default;
};

using GlyphRecord = std::array<std::uint32_t, 4>;     // start, count, 0, 0
using GridInfoRecord = std::array<std::uint32_t, 4>;  // x, y, cells, 0

struct VectorAtlas {
  AtlasMeta meta;
  std::vector<GlyphRecord> glyphs;
  std::vector<float> curves;  // 6 per curve: p0, p1, p2
  std::vector<GridInfoRecord> grid_info;
  std::vector<std::uint8_t> grid;  // grid_width × grid_height texels of 4 bytes
  std::vector<float> advances;     // per glyph index
  std::vector<std::array<float, 4>> bounds;  // per glyph index: min x, min y, max x, max y
  std::unordered_map<char32_t, std::uint32_t> char_to_glyph;
};

// The files of one vector folder, as fetched.
struct VectorAtlasFiles {
  std::string_view meta;  // "atlas_meta.json", UTF-8 text
  std::span<const std::uint8_t> curves;
  std::span<const std::uint8_t> glyphs;
  std::span<const std::uint8_t> grid_info;
  std::span<const std::uint8_t> grid;
};

// The JSON reader's message when the text is no valid AtlasMeta.
std::expected<AtlasMeta, std::string> parse_atlas_meta(std::string_view json_text);

// The parsed and cross-checked atlas, or "Vector atlas parse error: {}". Every count is
// checked against the bytes present before anything is allocated, the grid's size against
// the metadata's, every glyph's curve range against the curves, and every grid-info block and
// the curve numbers in its cells against the grid and the glyph, so that nothing the GPU is
// given can point outside its buffers.
std::expected<VectorAtlas, std::string> build_vector_atlas(const VectorAtlasFiles& files);

// The first character of a UTF-8 text, none for an empty or malformed one.
std::optional<char32_t> first_char(std::string_view text);

}  // namespace tarvel::plugin_text_element
