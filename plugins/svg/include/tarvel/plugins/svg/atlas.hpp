#pragma once
// Icon atlases: the binary format (little-endian, magic "NOCI", versions 3 and 4) of named
// vector glyphs, each a run of paths of quadratic curves, filled and stroked with colours or
// gradients; its parse into an IconAtlas that is never changed afterwards, and glyph lookup.
// The parser does not check that path ranges, curve ranges or gradient numbers fall inside
// their sections: every user bounds the indices it takes from the model.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tarvel::plugin_svg {

inline constexpr std::uint32_t kAtlasMagic = 0x49434F4E;
inline constexpr std::size_t kAtlasHeaderSize = 32;

struct AtlasPath {
  std::uint32_t curve_start = 0;  // counted in curves
  std::uint32_t curve_count = 0;
  std::uint32_t fill_rule = 0;     // 1 even-odd, else nonzero
  std::uint32_t fill_color = 0;    // bytes r, g, b, a
  std::uint32_t stroke_color = 0;  // bytes r, g, b, a
  float stroke_width = 0.0f;       // glyph units; 0 or less: no stroke
  std::uint32_t fill_gradient = 0;    // 1-based; 0 the solid colour (always 0 in version 3)
  std::uint32_t stroke_gradient = 0;  // likewise
  friend bool operator==(const AtlasPath&, const AtlasPath&) = default;
};

struct AtlasGradient {
  std::uint32_t kind = 0;  // 0 linear, else radial
  std::uint32_t second_word = 0;
  std::array<float, 6> transform{};  // a, b, c, d, e, f
  std::array<float, 8> stop_offsets{};
  std::array<std::uint32_t, 8> stop_colors{};
  friend bool operator==(const AtlasGradient&, const AtlasGradient&) = default;
};

struct IconAtlas {
  std::vector<float> curves;  // six per curve: x0, y0, x1, y1, x2, y2 in the unit box, y down
  std::vector<std::uint32_t> glyph_meta;  // six per glyph, kept unread
  std::vector<std::string> glyph_names;
  std::vector<std::uint16_t> grid;  // four per cell, kept unread
  std::vector<std::uint32_t> glyph_paths;  // two per glyph: first path, path count
  std::vector<AtlasPath> paths;
  std::vector<AtlasGradient> gradients;
  std::unordered_map<std::string, std::uint32_t> glyph_index;  // a repeated name: its last glyph
  std::uint32_t grid_width = 0;
  std::uint32_t grid_height = 0;
};

// The whole parse: the first failure ends it with its text and keeps nothing.
std::expected<IconAtlas, std::string> parse_icon_atlas(std::span<const std::uint8_t> data);

// Exact, case-sensitive; none when the atlas has no such name.
std::optional<std::uint32_t> find_glyph(const IconAtlas& atlas, std::string_view name);

// (first path, path count) of a glyph `find_glyph` gave.
std::pair<std::uint32_t, std::uint32_t> glyph_path_range(const IconAtlas& atlas, std::uint32_t glyph);

// Four bytes little-endian at the cursor, which moves past them; "Unexpected end of data"
// with the cursor left where it was when fewer remain.
std::expected<std::uint32_t, std::string> atlas_read_u32(std::span<const std::uint8_t> data, std::size_t& cursor);
std::expected<float, std::string> atlas_read_f32(std::span<const std::uint8_t> data, std::size_t& cursor);

}  // namespace tarvel::plugin_svg
