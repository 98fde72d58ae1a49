// The icon atlas parser: headers, sections and every failure text, on files written by the
// tests' own writer of the format.

#include <gtest/gtest.h>

#include <cstring>

#include "atlas_writer.hpp"
#include "tarvel/plugins/svg/atlas.hpp"

namespace tarvel::plugin_svg {
namespace {

using testing::AtlasFile;

std::expected<IconAtlas, std::string> parse(const std::vector<std::uint8_t>& bytes) { return parse_icon_atlas(bytes); }

// The shared good file: two curves of six floats and two glyphs with one path each. The
// glyph_paths pairs are start and count, so heart owns path 1. The second path refers to a
// gradient, which lets the version tests see whether the gradient words were read.
AtlasFile two_glyphs() {
  AtlasFile f;
  f.names = {"star", "heart"};
  f.curves = {0, 0, 0.5f, 0.5f, 1, 1, 1, 1, 0.5f, 0, 0, 0};
  f.glyph_paths = {0, 1, 1, 1};
  f.paths = {{0, 1, 1, 0xFF0000FFu, 0, 0, 0, 0}, {1, 1, 0, 0, 0x00FF00FFu, 0.1f, 1, 0}};
  AtlasGradient g;
  g.kind = 1;
  g.second_word = 7;
  g.transform = {1, 0, 0, 1, 0, 0};
  g.stop_offsets = {0, 1, 1, 1, 1, 1, 1, 1};
  g.stop_colors = {0xFF0000FFu, 0x0000FFFFu, 0, 0, 0, 0, 0, 0};
  f.gradients = {g};
  f.grid_width = 2;
  f.grid_height = 1;
  return f;
}

TEST(IconAtlasParse, AFullVersionFourFileReadsEverySection) {
  const AtlasFile f = two_glyphs();
  auto a = parse(f.bytes());
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->glyph_names, (std::vector<std::string>{"star", "heart"}));
  EXPECT_EQ(a->curves, f.curves);
  // The writer puts six meta words per glyph, so two glyphs give 12.
  EXPECT_EQ(a->glyph_meta.size(), 12u);
  // Four 16-bit values per cell, and the grid has 2 x 1 cells.
  EXPECT_EQ(a->grid.size(), 8u);
  EXPECT_EQ(a->grid_width, 2u);
  EXPECT_EQ(a->grid_height, 1u);
  EXPECT_EQ(a->paths, f.paths);
  EXPECT_EQ(a->gradients, f.gradients);
  EXPECT_EQ(find_glyph(*a, "heart"), 1u);
  EXPECT_EQ(glyph_path_range(*a, 1), (std::pair<std::uint32_t, std::uint32_t>{1, 1}));
  // Bytes after the last section are ignored.
  auto longer = f.bytes();
  longer.insert(longer.end(), {1, 2, 3});
  EXPECT_TRUE(parse(longer));
}

TEST(IconAtlasParse, HeadersAndNames) {
  // With no names, curves or paths the file is nothing but its header, which must still parse.
  AtlasFile empty;
  empty.version = 3;
  auto a = parse(empty.bytes());
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->glyph_names.size(), 0u);
  EXPECT_EQ(find_glyph(*a, ""), std::nullopt);
  EXPECT_EQ(find_glyph(*a, "star"), std::nullopt);

  // Names: the last of two equal ones wins, the empty name is a glyph, case counts.
  AtlasFile names;
  names.names = {"star", "", "star", "Moon"};
  a = parse(names.bytes());
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(find_glyph(*a, "star"), 2u);
  EXPECT_EQ(find_glyph(*a, ""), 1u);
  EXPECT_EQ(find_glyph(*a, "moon"), std::nullopt);
  EXPECT_EQ(find_glyph(*a, "Moon"), 3u);

  // A version-3 file ignores its eighth word: no gradients, 24-byte paths. The same bytes
  // read as version 4 take that many gradients and 32-byte paths.
  AtlasFile v3 = two_glyphs();
  v3.version = 3;
  v3.eighth_word = 1;
  // The version-3 layout has no gradient words, so they cannot come back from the parse. Clearing
  // them here lets the whole paths compare equal below.
  for (auto& p : v3.paths) p.fill_gradient = p.stroke_gradient = 0;
  a = parse(v3.bytes());
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(a->gradients.empty());
  EXPECT_EQ(a->paths, v3.paths);
  AtlasFile v4 = two_glyphs();
  a = parse(v4.bytes());
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->gradients.size(), 1u);
  EXPECT_EQ(a->paths[1].fill_gradient, 1u);
}

// Overwrites one little-endian word in a copy, so the caller's bytes stay good for the next case.
// The value 42 is stored as 2A 00 00 00.
std::vector<std::uint8_t> with_word(std::vector<std::uint8_t> bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = std::uint8_t(v >> (8 * i));
  return bytes;
}

TEST(IconAtlasParse, EveryFailureHasItsText) {
  const auto full = two_glyphs().bytes();
  AtlasFile grid_exact;
  // 32768 x 32768 is 2^30 cells, and four values for each make 2^32, one more than a 32-bit count
  // can hold.
  grid_exact.grid_width = 32768, grid_exact.grid_height = 32768;
  AtlasFile grid_wrap;
  // Here the cell count alone is 2^32, which would wrap to 0 in 32-bit arithmetic and pass for an
  // empty grid.
  grid_wrap.grid_width = 65536, grid_wrap.grid_height = 65536;
  AtlasFile names_end;  // two names claimed, one written: the data ends right after its NUL
  names_end.names = {"star"};
  names_end.glyph_count = 2;
  auto names_cut = [] {
    AtlasFile f;
    f.names = {"star"};
    f.glyph_count = 2;
    auto b = f.bytes();
    // Drop the sections after the names and leave bytes without a NUL.
    b.resize(kAtlasHeaderSize + 5);
    // The second name starts but never ends, unlike names_only, where no byte of it is there. The
    // two cases have different error texts.
    b.insert(b.end(), {'a', 'b'});
    return b;
  }();
  auto names_only = names_end.bytes();
  // The header plus 5 bytes keeps "star" and its NUL and nothing after them.
  names_only.resize(kAtlasHeaderSize + 5);
  AtlasFile bad_utf8;
  // The byte C3 opens a two-byte UTF-8 sequence, and the name ends before the second byte, hence
  // the index 1 in the error.
  bad_utf8.names = {std::string("a\xC3", 2)};
  std::vector<std::uint8_t> icon_text(32, 0);
  // The letters are the bytes 49 43 4F 4E; read as a little-endian word they give the 4E4F4349 of
  // the expected text.
  std::memcpy(icon_text.data(), "ICON", 4);
  AtlasFile huge;  // counts in the billions on a small file
  // At 24 bytes per curve this claims 96 billion bytes, more than 32-bit arithmetic can hold, so a
  // wrapped size must not pass for one that fits.
  huge.curve_count = 4'000'000'000u;
  AtlasFile huge_paths;
  huge_paths.path_count = 3'000'000'000u;
  AtlasFile huge_gradients;
  huge_gradients.gradient_count = 2'000'000'000u;

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  // The last case drops 100 bytes: the 96 of the one gradient and the last 4 of the second path.
  const Case cases[] = {
      {"31 bytes of a good header", std::vector<std::uint8_t>(full.begin(), full.begin() + 31), "Invalid atlas: too small"},
      {"the text ICON", icon_text, "Invalid atlas: wrong magic 4E4F4349"},
      {"magic 42", with_word(full, 0, 42), "Invalid atlas: wrong magic 0000002A"},
      {"version 2", with_word(full, 4, 2), "Unsupported atlas version 2"},
      {"version 5", with_word(full, 4, 5), "Unsupported atlas version 5"},
      {"grid 32768 x 32768", grid_exact.bytes(), "Grid dimensions overflow"},
      {"grid 65536 x 65536", grid_wrap.bytes(), "Grid dimensions overflow"},
      {"names end at the data's end", names_only, "Unexpected end of data while reading glyph names"},
      {"a name without its NUL", names_cut, "Unterminated glyph name"},
      {"a name that is not UTF-8", bad_utf8.bytes(), "Invalid glyph name: incomplete utf-8 byte sequence from index 1"},
      {"billions of curves", huge.bytes(), "Unexpected end of data"},
      {"billions of paths", huge_paths.bytes(), "Unexpected end of data"},
      {"billions of gradients", huge_gradients.bytes(), "Unexpected end of data"},
      {"cut inside the paths", std::vector<std::uint8_t>(full.begin(), full.end() - 100), "Unexpected end of data"},
  };
  for (const Case& c : cases) {
    auto a = parse(c.bytes);
    ASSERT_FALSE(a) << c.name;
    EXPECT_EQ(a.error(), c.error) << c.name;
  }
  // 32767 x 32768 passes the dimension check and then needs eight bytes per cell.
  AtlasFile grid_below;
  grid_below.grid_width = 32767, grid_below.grid_height = 32768;
  std::vector<std::uint8_t> header(grid_below.bytes());
  // The writer leaves out a grid of this size, so the header stands alone against a claim of about
  // 8.6 billion bytes.
  header.resize(kAtlasHeaderSize);
  auto a = parse(header);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "Unexpected end of data");
}

TEST(IconAtlasParse, ReadsLeaveTheCursorAtAShortEnd) {
  // Two whole words and two spare bytes: 1, then 3F800000, which is 1.0f, then too little for a
  // third read. The failed read must leave the cursor at 8.
  const std::vector<std::uint8_t> bytes{1, 0, 0, 0, 0, 0, 0x80, 0x3F, 9, 9};
  std::size_t at = 0;
  EXPECT_EQ(atlas_read_u32(bytes, at), 1u);
  EXPECT_EQ(atlas_read_f32(bytes, at), 1.0f);
  EXPECT_EQ(at, 8u);
  const auto short_read = atlas_read_u32(bytes, at);
  ASSERT_FALSE(short_read);
  EXPECT_EQ(short_read.error(), "Unexpected end of data");
  EXPECT_EQ(at, 8u);
}

}  // namespace
}  // namespace tarvel::plugin_svg
