// Seeds for the icon atlas fuzz target: atlases of both versions written by the tests' writer.
#include "../tests/atlas_writer.hpp"
#include "seed_corpus.hpp"

namespace {

// Fills two corpora under `root`, one of binary atlases and one of icon JSON texts, and is true
// only when both report ok at the end.
bool write_seeds(const std::filesystem::path& root) {
  using tarvel::plugin_svg::testing::AtlasFile;
  tarvel::fuzz::SeedCorpus corpus(root, "fuzz_icon_atlas");
  // Copied by iterator range, so zero bytes inside the atlas stay in the seed.
  const auto add = [&](const AtlasFile& f) {
    const auto b = f.bytes();
    corpus.add(std::string(b.begin(), b.end()));
  };
  AtlasFile empty;
  empty.version = 3;
  add(empty);
  AtlasFile glyphs;
  glyphs.names = {"star", "heart", ""};
  glyphs.curves = {0, 0, 0.5f, 0.5f, 1, 1, 1, 1, 0.5f, 0, 0, 0};
  // Pairs of first path and path count: star takes path 0, heart path 1, and the glyph with the
  // empty name both, so ranges overlap.
  glyphs.glyph_paths = {0, 1, 1, 1, 0, 2};
  glyphs.paths = {{0, 1, 1, 0xFF0000FFu, 0, 0, 0, 0}, {1, 1, 0, 0, 0x00FF00FFu, 0.1f, 1, 0}};
  glyphs.gradients.resize(1);
  glyphs.grid_width = 2;
  glyphs.grid_height = 2;
  add(glyphs);
  glyphs.version = 3;
  add(glyphs);
  // A glyph of two stroked paths one curve over the grid build cap.
  AtlasFile huge;
  huge.names = {"huge"};
  huge.curves.assign(6 * 4097, 0.5f);
  huge.glyph_paths = {0, 2};
  // 2048 + 2049 = 4097 curves against kGridBuildCurveCap of 4096; neither path passes the cap
  // alone.
  huge.paths = {{0, 2048, 0, 0, 0x000000FFu, 0.05f, 0, 0}, {2048, 2049, 0, 0, 0x000000FFu, 0.05f, 0, 0}};
  add(huge);
  tarvel::fuzz::SeedCorpus icons(root, "fuzz_svg_icon_json");
  icons.add(R"({"type":"svg.icon","icon":"star","atlas":"/assets/svg/icons.atlas"})");
  icons.add(R"({"type":"svg.icon","name":"moon","atlas_url":"/a","size":[32],"color":"  ##F00 ","opacity":0.5})");
  icons.add(R"({"icon":"x","atlas":"a","size":{"width":10,"height":20},"color":[0.5],"position":[1,2],"scale":[2],"zIndex":-3})");
  return corpus.ok() && icons.ok();
}

}  // namespace

int main(int argc, char** argv) { return tarvel::fuzz::seed_main(argc, argv, write_seeds); }
