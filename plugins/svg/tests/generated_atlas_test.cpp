// The atlases the build generates and the stand-in serves read back whole with the client's
// parser: every name of a picker's manifest is a glyph, and the icon set holds glyphs that use
// gradients, strokes and both fill rules.

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>

#include "tarvel/utils/json.hpp"

#include "tarvel/plugins/svg/atlas.hpp"
#include "tarvel/plugins/svg/renderers/stroke.hpp"

namespace tarvel::plugin_svg {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened raises nothing here: the stream yields no bytes and the parser is
// left to judge an empty vector.
std::vector<std::uint8_t> bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// GoogleTest's ASSERT macros need a void function, so a failed parse is recorded with EXPECT and
// the caller goes on with an empty atlas, in which no glyph can be found.
IconAtlas read_atlas(const fs::path& p) {
  auto atlas = parse_icon_atlas(bytes_of(p));
  EXPECT_TRUE(atlas) << p << ": " << (atlas ? "" : atlas.error());
  return atlas ? std::move(*atlas) : IconAtlas{};
}

TEST(GeneratedAtlases, PickersFindEveryGlyphTheirManifestsName) {
  const fs::path root = TARVEL_ICON_ASSETS_DIR;
  for (const char* folder : {"svg", "emoji/smiles"}) {
    const IconAtlas atlas = read_atlas(root / folder / (std::string(folder) == "svg" ? "icons.atlas" : "emoji.atlas"));
    std::ifstream in(root / folder / "manifest.json");
    // With exceptions turned off, a manifest that is absent or malformed parses to a discarded
    // value, which is no array and stops the test at the next check.
    const auto manifest = nlohmann::json::parse(in, nullptr, false);
    ASSERT_TRUE(manifest.is_array()) << folder;
    EXPECT_GT(manifest.size(), 20u) << folder;
    for (const auto& name : manifest) {
      // ASSERT, because the glyph is dereferenced just below.
      const auto glyph = find_glyph(atlas, name.get<std::string>());
      ASSERT_TRUE(glyph) << folder << " " << name;
      const auto [first, count] = glyph_path_range(atlas, *glyph);
      EXPECT_GT(count, 0u) << name;
      // Widened to 64 bits before adding: in 32 bits a start of 4294967295 with a count of 1 would
      // wrap to 0 and pass.
      EXPECT_LE(std::uint64_t{first} + count, atlas.paths.size()) << name;
      EXPECT_TRUE(fs::exists(root / folder / (name.get<std::string>() + ".svg"))) << name;
    }
  }
}

TEST(GeneratedAtlases, TheIconSetUsesWhatTheFormatOffers) {
  const IconAtlas icons = read_atlas(fs::path(TARVEL_ICON_ASSETS_DIR) / "svg" / "icons.atlas");
  EXPECT_FALSE(icons.gradients.empty());
  // Each flag needs only one path or glyph somewhere in the set; no single icon has to use all
  // four features.
  bool even_odd = false, stroked = false, gradient = false, layered = false;
  for (const auto& p : icons.paths) {
    even_odd |= p.fill_rule == 1;
    stroked |= p.stroke_width > 0;
    // 0 means no gradient and other values count from 1, so a value equal to the number of
    // gradients names the last one and passes the bound below.
    gradient |= p.fill_gradient > 0;
    // A curve takes six floats, three points of x and y, so the array's length over 6 is the
    // number of curves.
    EXPECT_LE(std::uint64_t{p.curve_start} + p.curve_count, icons.curves.size() / 6);
    EXPECT_LE(p.fill_gradient, icons.gradients.size());
  }
  for (std::uint32_t g = 0; g < icons.glyph_names.size(); ++g) layered |= glyph_path_range(icons, g).second > 1;
  EXPECT_TRUE(even_odd && stroked && gradient && layered);
  // Every emoji of the system atlas is named by its code points in lower-case hexadecimal.
  const IconAtlas emoji = read_atlas(fs::path(TARVEL_ICON_ASSETS_DIR) / "emoji" / "system_emoji.atlas");
  EXPECT_GT(emoji.glyph_names.size(), 500u);
  EXPECT_TRUE(find_glyph(emoji, "1f600"));
  EXPECT_TRUE(find_glyph(emoji, "2764"));
}

// The grid build's caps refuse hostile glyphs only: every glyph we ship gets its grid.
TEST(GeneratedAtlases, EveryGlyphIsWithinTheGridBuildCaps) {
  const fs::path root = TARVEL_ICON_ASSETS_DIR;
  for (const char* file : {"svg/icons.atlas", "emoji/smiles/emoji.atlas", "emoji/system_emoji.atlas"}) {
    const IconAtlas atlas = read_atlas(root / file);
    std::uint64_t largest = 0;
    for (std::uint32_t g = 0; g < atlas.glyph_names.size(); ++g) {
      const auto [first, count] = glyph_path_range(atlas, g);
      // Summed over the glyph's paths, because the cap is held against the glyph as a whole: two
      // paths of 2,500 curves count as 5,000.
      std::uint64_t curves = 0;
      for (std::uint64_t p = first; p < std::uint64_t{first} + count && p < atlas.paths.size(); ++p)
        curves += atlas.paths[p].curve_count;
      largest = std::max(largest, curves);
    }
    EXPECT_LE(largest, kGridBuildCurveCap) << file;
    std::cout << file << ": at most " << largest << " curves in a glyph\n";
    const auto geometry = build_stroke_geometry(atlas);
    std::size_t words = 0;
    for (std::uint32_t g = 0; g < atlas.glyph_names.size(); ++g) {
      const auto block = build_glyph_grid(*geometry, g);
      ASSERT_TRUE(block) << block.error();
      // The header words are taken off so that the printed figure counts grid entries alone.
      words = std::max(words, block->size() - kGridHeaderWords);
    }
    std::cout << file << ": at most " << words << " grid entries in a glyph\n";
  }
}

}  // namespace
}  // namespace tarvel::plugin_svg
