#pragma once
// One font face opened with FreeType, and the small helpers every atlas writer shares.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tarvel::font_atlas {

class FreeType {
 public:
  FreeType();
  ~FreeType();
  FreeType(const FreeType&) = delete;
  FreeType& operator=(const FreeType&) = delete;
  FT_Library get() const { return lib_; }

 private:
  FT_Library lib_ = nullptr;
};

class Face {
 public:
  Face(const FreeType& ft, const std::filesystem::path& file);
  ~Face();
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  FT_Face get() const { return face_; }

 private:
  FT_Face face_ = nullptr;
};

// The characters of the ranges that the face has a glyph for, in ascending order.
std::vector<char32_t> present_chars(FT_Face face, std::span<const std::pair<char32_t, char32_t>> ranges);

// Cap height and x height in font units: from the OS/2 table, else from the boxes of "H" and "x".
std::int32_t cap_height_units(FT_Face face);
std::int32_t x_height_units(FT_Face face);
// Strikeout position and size in font units (OS/2), with proportional fallbacks.
std::int32_t strikeout_position_units(FT_Face face);
std::int32_t strikeout_size_units(FT_Face face);

std::string utf8(char32_t c);
// Shortest text that reads back as the same float.
std::string number(float v);

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
void write_text(const std::filesystem::path& path, const std::string& text);
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v);
void put_f32(std::vector<std::uint8_t>& out, float v);

[[noreturn]] void fail(const std::string& why);

}  // namespace tarvel::font_atlas
