/*
 * Builds a font store from real font files, so that text can be measured with true widths and no
 * atlas files. roboto_store sets up the family and loads its two faces one after the other; for
 * each, the file is opened, its numbers are copied into an SDF and a vector record, and it is
 * closed again, so the store keeps no FreeType handle. The SDF record holds font measures divided
 * by the units per em, while the vector record keeps the ascender in font units beside the units
 * per em.
 */
#pragma once
// A font store holding Roboto Regular and Bold as the atlas loader would:
// glyph advances, kerning and line metrics read from the installed Roboto
// files with FreeType, in em units.

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tarvel/plugins/text-element/font_loader.hpp"

namespace tarvel::plugin_text::testing {

// Ends in a slash because the file name is appended as it is.
inline constexpr const char* kRobotoDir = "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/";

// Owns one FreeType library and one face. Copies are forbidden because two destructors would
// release the same handles.
struct RobotoFace {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  explicit RobotoFace(const std::string& file) {
    FT_Init_FreeType(&library);
    // On failure `face` stays null and nothing is reported here, so a caller must test it before
    // em() or advance(), which read through it.
    FT_New_Face(library, (kRobotoDir + file).c_str(), 0, &face);
  }
  ~RobotoFace() {
    // The face goes first, since closing the library also destroys the faces still open in it.
    if (face) FT_Done_Face(face);
    FT_Done_FreeType(library);
  }
  RobotoFace(const RobotoFace&) = delete;
  RobotoFace& operator=(const RobotoFace&) = delete;
  float em() const { return static_cast<float>(face->units_per_EM); }
  // The unscaled advance of a character, in em.
  float advance(char32_t c) const {
    const FT_UInt glyph = FT_Get_Char_Index(face, c);
    // Glyph 0 stands for a character the font lacks, and its box must not count as a width.
    // Unscaled loading gives font units without a pixel size being set: 1024 in a face of 2048
    // units per em is 0.5.
    if (glyph == 0 || FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE) != 0) return 0;
    return static_cast<float>(face->glyph->advance.x) / em();
  }
};

// Covers code points up to U+FFFF, enough for the kerning keys built below. U+2022 takes the last
// branch and becomes E2 80 A2.
inline std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

inline void load_roboto_variant(plugin_text_element::FontLoader& store, const std::string& file, std::uint8_t variant) {
  RobotoFace roboto(file);
  // Shared with the benchmarks, so no test macros: without the font nothing here means anything.
  if (roboto.face == nullptr) {
    std::fprintf(stderr, "Roboto is missing: install fonts-roboto-unhinted\n");
    std::abort();
  }
  plugin_text_element::SdfAtlas sdf;
  const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(roboto.face, FT_SFNT_OS2));
  sdf.cap_height = os2 ? static_cast<float>(os2->sCapHeight) / roboto.em() : 0.7f;
  sdf.ascent = static_cast<float>(roboto.face->ascender) / roboto.em();
  // FreeType gives a descender below the baseline as a negative number; the record holds it as a
  // positive depth.
  sdf.descent = -static_cast<float>(roboto.face->descender) / roboto.em();
  sdf.aspect = 1.0f;
  sdf.space_advance = roboto.advance(U' ');
  sdf.underline_thickness = static_cast<float>(roboto.face->underline_thickness) / roboto.em();
  std::vector<char32_t> chars;
  // Starts after the space, whose width goes into `space_advance` instead.
  for (char32_t c = 0x21; c < 0x7F; ++c) chars.push_back(c);
  for (char32_t c : {U'\u00E9', U'\u2022', U'\u00A0'}) chars.push_back(c);
  for (char32_t c : chars) sdf.glyphs[c] = plugin_text_element::SdfGlyph{{}, static_cast<std::uint32_t>(c), 0, roboto.advance(c), 0};
  // This macro reports only a "kern" table, so for a face that kerns through GPOS alone the pairs
  // stay empty.
  if (FT_HAS_KERNING(roboto.face)) {
    for (char32_t a : chars) {
      for (char32_t b : chars) {
        FT_Vector k{};
        FT_Get_Kerning(roboto.face, FT_Get_Char_Index(roboto.face, a), FT_Get_Char_Index(roboto.face, b),
                       FT_KERNING_UNSCALED, &k);
        if (k.x != 0) sdf.pair_values[utf8(a) + utf8(b)] = static_cast<float>(k.x) / roboto.em();
      }
    }
  }
  plugin_text_element::VectorAtlas vector;
  vector.meta.units_per_em = roboto.face->units_per_EM;
  vector.meta.line_metrics.units_per_em = roboto.em();
  vector.meta.line_metrics.ascender = static_cast<float>(roboto.face->ascender);
  store.store_font_atlas_record({"roboto", variant}, std::move(sdf));
  store.store_font_atlas_record_b({"roboto", variant}, std::move(vector));
}

inline plugin_text_element::FontLoader roboto_store() {
  plugin_text_element::FontLoader store;
  plugin_text_element::FontInfo info;
  info.id = "roboto";
  info.name = "Roboto";
  info.variants.regular = "Roboto-Regular";
  info.variants.bold = "Roboto-Bold";
  info.sdf = info.vector = true;
  store.config = plugin_text_element::FontConfig{{info}, "roboto"};
  // The variant number is part of the record's key: 0 is regular, 1 is bold.
  load_roboto_variant(store, "Roboto-Regular.ttf", 0);
  load_roboto_variant(store, "Roboto-Bold.ttf", 1);
  return store;
}

}  // namespace tarvel::plugin_text::testing
