/*
 * Opens the FreeType library and a font face as owning objects, and supplies the atlas writers
 * with character coverage, metrics in font units, and text and byte output. Metrics come from the
 * OS/2 table where it has a usable value and otherwise from a measured glyph or a share of the em.
 * Errors go through fail(), which ends the process, so callers get no error code to check.
 */
#include "face.hpp"

#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <bit>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace tarvel::font_atlas {

// std::exit does not unwind the stack, so local FreeType and Face objects are not destroyed on
// this path.
void fail(const std::string& why) {
  std::fprintf(stderr, "tarvel_font_atlas: %s\n", why.c_str());
  std::exit(1);
}

FreeType::FreeType() {
  if (FT_Init_FreeType(&lib_)) fail("FreeType did not start");
}
FreeType::~FreeType() { FT_Done_FreeType(lib_); }

// The face belongs to the FreeType library object: ft must outlive it, because FT_Done_FreeType
// also frees the faces still open.
Face::Face(const FreeType& ft, const std::filesystem::path& file) {
  if (FT_New_Face(ft.get(), file.c_str(), 0, &face_)) fail("cannot open font " + file.string());
}
Face::~Face() { FT_Done_Face(face_); }

std::vector<char32_t> present_chars(FT_Face face, std::span<const std::pair<char32_t, char32_t>> ranges) {
  std::vector<char32_t> out;
  // Both ends of a range are included. Output follows the order of the ranges, so ascending output
  // without duplicates needs ascending, disjoint ranges.
  for (auto [lo, hi] : ranges)
    for (char32_t c = lo; c <= hi; ++c)
      if (FT_Get_Char_Index(face, c) != 0) out.push_back(c);
  return out;
}

namespace {

// Top of the outline of a character in font units, 0 without one.
std::int32_t char_top_units(FT_Face face, char32_t c) {
  FT_UInt index = FT_Get_Char_Index(face, c);
  if (!index || FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP)) return 0;
  FT_BBox box;
  FT_Outline_Get_CBox(&face->glyph->outline, &box);
  return static_cast<std::int32_t>(box.yMax);
}

const TT_OS2* os2(FT_Face face) {
  auto* t = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  // FreeType marks a missing OS/2 table with version 0xFFFF.
  return t && t->version != 0xFFFF ? t : nullptr;
}

}  // namespace

std::int32_t cap_height_units(FT_Face face) {
  // sCapHeight and sxHeight exist only from table version 2 on.
  if (const TT_OS2* t = os2(face); t && t->version >= 2 && t->sCapHeight > 0) return t->sCapHeight;
  return char_top_units(face, U'H');
}

std::int32_t x_height_units(FT_Face face) {
  if (const TT_OS2* t = os2(face); t && t->version >= 2 && t->sxHeight > 0) return t->sxHeight;
  return char_top_units(face, U'x');
}

std::int32_t strikeout_position_units(FT_Face face) {
  if (const TT_OS2* t = os2(face); t && t->yStrikeoutPosition > 0) return t->yStrikeoutPosition;
  // Integer arithmetic: 2048 units per em give 614.
  return face->units_per_EM * 3 / 10;
}

std::int32_t strikeout_size_units(FT_Face face) {
  if (const TT_OS2* t = os2(face); t && t->yStrikeoutSize > 0) return t->yStrikeoutSize;
  return face->units_per_EM / 20;
}

std::string utf8(char32_t c) {
  std::string s;
  // The lead byte carries the top bits, and each further byte carries six: U+00E9 becomes C3 A9.
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

std::string number(float v) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  return std::string(buf, end);
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this check covers it too.
  if (!out) fail("cannot write " + path.string());
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  write_file(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Lowest byte first whatever the host's byte order: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void put_f32(std::vector<std::uint8_t>& out, float v) { put_u32(out, std::bit_cast<std::uint32_t>(v)); }

}  // namespace tarvel::font_atlas
