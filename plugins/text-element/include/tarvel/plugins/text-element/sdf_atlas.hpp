#pragma once
// The SDF atlas of one font variant: header metrics and character table read from the
// metadata text (never evaluated), and the one-byte-per-pixel distance field.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvel::plugin_text_element {

struct SdfGlyph {
  std::array<float, 4> rect{};  // in the order written
  std::uint32_t codepoint = 0;  // as written; not compared with the key
  float bearing_x = 0.0f;
  float advance_x = 0.0f;
  std::uint32_t flags = 0;
  friend bool operator==(const SdfGlyph&, const SdfGlyph&) = default;
};

// What the metadata text gives: the metrics after their defaults and the glyphs.
struct SdfMetadata {
  std::unordered_map<char32_t, SdfGlyph> glyphs;
  float underline_position = 0.0f;
  float underline_thickness = 0.0f;
  float strikeout_position = 0.0f;
  float strikeout_thickness = 0.0f;
  float ix = 0.0f;
  float iy = 0.0f;
  float row_height = 0.0f;
  float aspect = 1.0f;
  float ascent = 0.0f;
  float descent = 0.0f;
  float line_gap = 0.0f;
  float cap_height = 0.0f;
  float x_height = 0.0f;
  float space_advance = 0.0f;
};

struct SdfAtlas : SdfMetadata {
  std::vector<std::uint8_t> texture;  // width × height bytes, rows top to bottom
  std::unordered_map<std::string, float> pair_values;  // key: the two characters' UTF-8
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Never fails: what cannot be read keeps its default.
SdfMetadata parse_sdf_metadata(std::string_view text);

// One byte per pixel of 8-bit RGBA: the alpha channel when any pixel is translucent,
// otherwise the red channel.
std::vector<std::uint8_t> glyph_channel_pick(std::span<const std::uint8_t> rgba);

// Metadata text and encoded image into the atlas; "Atlas parse error: {}" when the image does
// not decode. Logs the parsing steps under `tarvel_plugin_text_element::sdf_atlas`.
std::expected<SdfAtlas, std::string> build_sdf_atlas(std::string_view metadata, std::span<const std::uint8_t> image);

}  // namespace tarvel::plugin_text_element
