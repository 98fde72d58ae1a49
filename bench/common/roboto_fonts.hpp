#pragma once
// Roboto as the font tasks leave it once everything arrived, for benchmarks: the generated
// fonts.json and the SDF and vector atlases of all four variants. A bench that includes it
// depends on the font_assets target and defines TARVEL_FONT_ASSETS_DIR.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "must.hpp"
#include "tarvel/plugins/text-element/font_config.hpp"
#include "tarvel/plugins/text-element/font_loader.hpp"
#include "tarvel/plugins/text-element/sdf_atlas.hpp"
#include "tarvel/plugins/text-element/vector_atlas.hpp"

namespace tarvel::bench {

inline std::string read_asset(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "missing font asset %s\n", p.c_str());
    std::exit(1);
  }
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
inline std::vector<std::uint8_t> read_asset_bytes(const std::filesystem::path& p) {
  const auto s = read_asset(p);
  return {s.begin(), s.end()};
}

inline void load_roboto(plugin_text_element::FontLoader& store) {
  using namespace plugin_text_element;
  const std::filesystem::path assets = TARVEL_FONT_ASSETS_DIR;
  store.replace_config(must(decode_font_config(read_asset(assets / "fonts.json"))));
  static const char* stems[] = {"roboto-regular", "roboto-bold", "roboto-italic", "roboto-bolditalic"};
  for (std::uint8_t v = 0; v < 4; ++v) {
    const std::string stem = stems[v];
    const std::filesystem::path sdf = assets / (stem + "-sdf");
    store.store_font_atlas_record(
        {"roboto", v}, must(build_sdf_atlas(read_asset(sdf / (stem + ".js")), read_asset_bytes(sdf / (stem + ".png")))));
    const std::filesystem::path vec = assets / (stem + "-vector");
    store.store_font_atlas_record_b(
        {"roboto", v}, must(build_vector_atlas({read_asset(vec / "atlas_meta.json"), read_asset_bytes(vec / "curves.bin"),
                                                       read_asset_bytes(vec / "glyphs.bin"), read_asset_bytes(vec / "grid_info.bin"),
                                                       read_asset_bytes(vec / "grid.bin")})));
  }
}

}  // namespace tarvel::bench
