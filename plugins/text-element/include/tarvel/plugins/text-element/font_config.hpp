#pragma once
// The font configuration "/fonts.json": which families exist and the atlas stems of their
// four variants.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::plugin_text_element {

struct FontVariants {
  std::string regular;
  std::optional<std::string> bold;
  std::optional<std::string> italic;
  std::optional<std::string> bold_italic;  // JSON key "boldItalic"
  friend bool operator==(const FontVariants&, const FontVariants&) = default;
};

struct FontInfo {
  std::string id;
  std::string name;
  FontVariants variants;
  bool sdf = false;
  bool vector = false;
  friend bool operator==(const FontInfo&, const FontInfo&) = default;
};

struct FontConfig {
  std::vector<FontInfo> fonts;
  std::string default_font;  // JSON key "defaultFont"
  friend bool operator==(const FontConfig&, const FontConfig&) = default;
};

// The JSON text of "/fonts.json": "Font config parse error: {}" when it is no valid FontConfig.
std::expected<FontConfig, std::string> parse_font_config(std::string_view json_text);
// The fetched body: "Font config UTF-8 decode error: {}" first, then parse_font_config.
std::expected<FontConfig, std::string> decode_font_config(std::string_view body);

// The first family whose id equals `id` byte for byte.
const FontInfo* find_font_family(const FontConfig& config, std::string_view id);

// Atlas stem of a variant: 0 regular, 1 bold, 2 italic, 3 bold italic; an absent optional
// stem falls back to regular; any other number is treated like 1.
std::string variant_atlas_stem(const FontInfo& family, unsigned variant);

// The file stem inside an SDF folder: its last component without "-sdf", empty when the
// component has no such suffix.
std::string sdf_file_stem(std::string_view folder);

}  // namespace tarvel::plugin_text_element
