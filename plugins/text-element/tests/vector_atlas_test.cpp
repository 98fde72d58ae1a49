/*
 * Builds small vector font atlases in memory and checks which are accepted, what records come out
 * and which error a broken one gives. AtlasFixture holds the metadata and the content of the four
 * binary files as plain fields; a test changes a field first and then calls files(), which
 * serialises them for build_vector_atlas. Each test case uses its own fixture, so one change
 * cannot hide behind another. The metadata parser and the decoding of a character key are also
 * tested on their own.
 */
#include <gtest/gtest.h>

#include <bit>
#include <functional>

#include "tarvel/plugins/text-element/vector_atlas.hpp"

namespace tarvel::plugin_text_element {
namespace {

void put(std::vector<std::uint8_t>& out, std::uint32_t v) {
  // Lowest byte first, whatever the machine: 1000 becomes E8 03 00 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A valid two-glyph atlas: glyph 0 has curves 0..1, glyph 1 curve 2; blocks of 1 cell side
// by side in a 8 × 1 grid.
struct AtlasFixture {
  // Repeats the counts and grid size that the binary files also state, so changing one side alone
  // makes them disagree. The second character has no bounds, which is allowed and reads as zeros.
  std::string meta = R"({"version":1,"grid_size":1,"units_per_em":1000,"grid_width":8,"grid_height":1,
      "glyph_count":2,"curve_count":3,"char_map":[{"char":"A","index":0,"advance_width":600,
      "bounds_min":[1,2],"bounds_max":[3,4]},{"char":"B","index":1,"advance_width":500}]})";
  // Only the number written in the file header; files() writes three curves regardless, so a case
  // can claim more than there are.
  std::uint32_t curve_count = 3;
  // First curve, number of curves, then two words the loader discards. Their non-zero values make
  // it visible that they are dropped.
  std::vector<std::array<std::uint32_t, 4>> glyphs = {{0, 2, 0xAAAA, 0xBBBB}, {2, 1, 0, 0}};
  // Block column, row, cells per side, then a discarded word. A cell is four texels wide, so the
  // second block starts at column 4, byte 16 of the texels.
  std::vector<std::array<std::uint32_t, 4>> grid_info = {{0, 0, 1, 0xCCCC}, {4, 0, 1, 0}};
  std::uint32_t grid_w = 8, grid_h = 1;
  std::vector<std::uint8_t> texels = std::vector<std::uint8_t>(8 * 4, 0);
  std::size_t trim_grid = 0, extra_grid = 0;

  AtlasFixture() {
    // An entry is a curve's number within its glyph plus 2, so 2 means curve 0 and 3 means curve
    // 1. The second glyph's only curve is number 2 in the file but 0 here.
    texels[0] = 2;   // glyph 0 cell: curves 0 and 1
    texels[1] = 3;
    texels[16] = 2;  // glyph 1 cell: curve 0
  }

  std::vector<std::uint8_t> curves_bin, glyphs_bin, info_bin, grid_bin;
  VectorAtlasFiles files() {
    curves_bin.clear();
    put(curves_bin, curve_count);
    // Six floats per curve, each holding its own position, so the last of the 18 must read back as
    // 17.
    for (std::uint32_t i = 0; i < 3 * 6; ++i) put(curves_bin, std::bit_cast<std::uint32_t>(static_cast<float>(i)));
    glyphs_bin.clear();
    put(glyphs_bin, static_cast<std::uint32_t>(glyphs.size()));
    for (auto& g : glyphs)
      for (auto w : g) put(glyphs_bin, w);
    info_bin.clear();
    put(info_bin, static_cast<std::uint32_t>(grid_info.size()));
    for (auto& g : grid_info)
      for (auto w : g) put(info_bin, w);
    grid_bin.clear();
    put(grid_bin, grid_w);
    put(grid_bin, grid_h);
    grid_bin.insert(grid_bin.end(), texels.begin(), texels.end());
    // Cuts or pads the end while the header keeps the full grid size. The padding is 7, not 0, so
    // it would stand out if it were read as texels.
    grid_bin.resize(grid_bin.size() - trim_grid + extra_grid, 7);
    return {meta, curves_bin, glyphs_bin, info_bin, grid_bin};
  }
};

TEST(VectorAtlas, BuildsTheRecordsOfAValidAtlas) {
  AtlasFixture f;
  f.extra_grid = 100;  // bytes after the last texel are ignored
  auto a = build_vector_atlas(f.files());
  ASSERT_TRUE(a) << a.error();
  // Three curves of six floats each, stored flat.
  EXPECT_EQ(a->curves.size(), 18u);
  EXPECT_EQ(a->curves[17], 17.0f);
  EXPECT_EQ(a->glyphs[0], (GlyphRecord{0, 2, 0, 0})) << "discarded words read back as zero";
  EXPECT_EQ(a->grid_info[0], (GridInfoRecord{0, 0, 1, 0}));
  EXPECT_EQ(a->grid.size(), 32u);
  EXPECT_EQ(a->advances, (std::vector<float>{600, 500}));
  EXPECT_EQ(a->bounds[0], (std::array<float, 4>{1, 2, 3, 4}));
  EXPECT_EQ(a->bounds[1], (std::array<float, 4>{}));
  EXPECT_EQ(a->char_to_glyph.at(U'B'), 1u);
  // The metadata above leaves this field and the line metrics out, so both show their defaults.
  EXPECT_EQ(a->meta.glyphs_per_row, 32u);
  EXPECT_EQ(a->meta.line_metrics, LineMetrics{});
}

TEST(VectorAtlas, RefusesFilesThatDisagree) {
  struct Case {
    const char* name;
    std::function<void(AtlasFixture&)> change;
    const char* message_part;
  };
  // Several values are chosen to overflow 32-bit sums: 0xFFFFFFFF + 2 wraps to 1, which would seem
  // to lie within three curves, and 0x10000 × 0x10000 wraps to 0 texels. The narrower grid also
  // shortens its texels, so that file agrees with itself and only the metadata contradicts it.
  const Case cases[] = {
      {"grid one byte short", [](AtlasFixture& f) { f.trim_grid = 1; }, "grid.bin: unexpected end of file"},
      {"curve count beyond the bytes", [](AtlasFixture& f) { f.curve_count = 4; }, "curves.bin: unexpected end"},
      {"huge curve count", [](AtlasFixture& f) { f.curve_count = 0xFFFFFFFF; }, "curves.bin: unexpected end"},
      {"huge grid", [](AtlasFixture& f) { f.grid_w = f.grid_h = 0x10000; }, "too large"},
      {"grid size differs from the metadata", [](AtlasFixture& f) { f.grid_w = 4, f.texels.resize(16); },
       "the metadata says 8x1"},
      {"curve range past the curves", [](AtlasFixture& f) { f.glyphs[1] = {2, 2, 0, 0}; }, "glyph 1 names curves"},
      {"curve range that wraps around", [](AtlasFixture& f) { f.glyphs[1] = {0xFFFFFFFF, 2, 0, 0}; },
       "glyph 1 names curves"},
      {"block outside the grid", [](AtlasFixture& f) { f.grid_info[1] = {5, 0, 1, 0}; }, "lies outside"},
      {"block taller than the grid", [](AtlasFixture& f) { f.grid_info[0] = {0, 0, 2, 0}; }, "lies outside"},
      {"cell names a curve the glyph lacks", [](AtlasFixture& f) { f.texels[16 + 7] = 3; }, "lists curve 1"},
      {"fewer grid-info records than glyphs", [](AtlasFixture& f) { f.grid_info.pop_back(); }, "grid_info.bin has 1"},
      {"metadata not JSON", [](AtlasFixture& f) { f.meta = "{"; }, "parse error"},
  };
  for (const auto& c : cases) {
    AtlasFixture f;
    c.change(f);
    auto a = build_vector_atlas(f.files());
    ASSERT_FALSE(a) << c.name;
    EXPECT_TRUE(a.error().starts_with("Vector atlas parse error: ")) << c.name << ": " << a.error();
    // Checks the part that names the cause, so a case cannot pass by being refused for a different
    // reason.
    EXPECT_NE(a.error().find(c.message_part), std::string::npos) << c.name << ": " << a.error();
  }
}

TEST(VectorAtlas, IndexesBeyondTheGlyphsOnlyEnterTheMap) {
  AtlasFixture f;
  // The metadata claims nine glyphs but the binary file has two, and the advances are sized by the
  // file. Index 5 therefore gets a map entry and no advance. A longer key counts by its first
  // character and an empty one adds no map entry. Both "A" entries set the advance of their own
  // glyph, giving 2 and 3.
  f.meta = R"({"version":1,"grid_size":1,"units_per_em":1000,"grid_width":8,"grid_height":1,"glyph_count":9,
      "curve_count":3,"char_map":[{"char":"Xy","index":5,"advance_width":1},{"char":"","index":0,"advance_width":9},
      {"char":"A","index":0,"advance_width":2},{"char":"A","index":1,"advance_width":3}]})";
  auto a = build_vector_atlas(f.files());
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->advances, (std::vector<float>{2, 3}));
  EXPECT_EQ(a->char_to_glyph.at(U'X'), 5u);
  EXPECT_FALSE(a->char_to_glyph.contains(U'y'));
  EXPECT_EQ(a->char_to_glyph.at(U'A'), 1u) << "the later entry wins";
  EXPECT_EQ(a->char_to_glyph.size(), 2u);
}

TEST(AtlasMeta, FieldRules) {
  const std::string head = R"({"version":1,"grid_size":1,"grid_width":8,"grid_height":1,"glyph_count":0,"curve_count":0,)";
  struct Case {
    std::string json;
    bool valid;
  };
  // units_per_em has to be a whole number from 0 to 65535. Objects may also be written as arrays
  // with the fields in a fixed order, but a short array is refused, as are bounds with one number
  // and line metrics with fields left out.
  const Case cases[] = {
      {head + R"("units_per_em":70000,"char_map":[]})", false},
      {head + R"("units_per_em":12.5,"char_map":[]})", false},
      {head + R"("units_per_em":-1,"char_map":[]})", false},
      {head + R"("units_per_em":65535,"char_map":[]})", true},
      {head + R"("units_per_em":1,"char_map":[{"char":"a","index":0,"advance_width":1,"bounds_min":[1]}]})", false},
      {head + R"("units_per_em":1,"char_map":[["a",0,1,[0,0],[1,1]]]})", true},
      {head + R"("units_per_em":1,"char_map":[],"line_metrics":{"units_per_em":1}})", false},
      {R"([1,1,1000,16,8,1,0,0,[]])", true},
      {R"([1,1,1000])", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_atlas_meta(c.json).has_value(), c.valid) << c.json;
  auto m = parse_atlas_meta(R"([1,1,1000,16,8,1,0,0,[]])");
  ASSERT_TRUE(m);
  // In the array form this field sits at index 3, just before the grid width, so reading 16 and 8
  // shows the order is right.
  EXPECT_EQ(m->glyphs_per_row, 16u);
  EXPECT_EQ(m->grid_width, 8u);
}

TEST(VectorAtlas, FirstChar) {
  EXPECT_EQ(first_char("é!"), U'é');
  // Four UTF-8 bytes decode to one code point, not to the first byte.
  EXPECT_EQ(first_char("\xF0\x9F\x98\x80"), U'\U0001F600');
  EXPECT_EQ(first_char(""), std::nullopt);
}

}  // namespace
}  // namespace tarvel::plugin_text_element
