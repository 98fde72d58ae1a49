/*
 * Reads the generated Roboto files below TARVEL_FONT_ASSETS_DIR and fills a FontLoader with them,
 * the configuration first and then one SDF and one vector atlas per variant. The file readers
 * report no error: a file that cannot be opened gives an empty result, which goes on to the
 * decoder or builder as empty input.
 */
#pragma once
// Roboto as the font tasks leave it once everything arrived: the generated
// fonts.json and the SDF and vector atlases of all four variants.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tarvel/plugins/text-element/font_config.hpp"
#include "tarvel/plugins/text-element/font_loader.hpp"
#include "tarvel/plugins/text-element/sdf_atlas.hpp"
#include "tarvel/plugins/text-element/vector_atlas.hpp"

namespace tarvel::plugin_text_element::testing {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  const auto s = read_file(p);
  return {s.begin(), s.end()};
}

// Fills `store` with the generated configuration and every Roboto atlas.
inline void load_generated_roboto(FontLoader& store) {
  const std::filesystem::path assets = TARVEL_FONT_ASSETS_DIR;
  auto config = decode_font_config(read_file(assets / "fonts.json"));
  // A failed ASSERT leaves only this function, with the store partly filled; a caller that must
  // stop as well wraps the call in ASSERT_NO_FATAL_FAILURE.
  ASSERT_TRUE(config) << config.error();
  store.replace_config(std::move(*config));
  // The position is the variant number in the font key, so the order matters: v = 2 reads
  // roboto-italic-sdf/roboto-italic.js and stores it under {"roboto", 2}.
  static const char* stems[] = {"roboto-regular", "roboto-bold", "roboto-italic", "roboto-bolditalic"};
  for (std::uint8_t v = 0; v < 4; ++v) {
    const std::string stem = stems[v];
    const std::filesystem::path sdf = assets / (stem + "-sdf");
    auto atlas = build_sdf_atlas(read_file(sdf / (stem + ".js")), read_bytes(sdf / (stem + ".png")));
    ASSERT_TRUE(atlas) << atlas.error();
    store.store_font_atlas_record({"roboto", v}, std::move(*atlas));
    const std::filesystem::path vec = assets / (stem + "-vector");
    // The four binary buffers share one type, so swapping two of them would still compile.
    auto va = build_vector_atlas({read_file(vec / "atlas_meta.json"), read_bytes(vec / "curves.bin"),
                                  read_bytes(vec / "glyphs.bin"), read_bytes(vec / "grid_info.bin"),
                                  read_bytes(vec / "grid.bin")});
    ASSERT_TRUE(va) << va.error();
    store.store_font_atlas_record_b({"roboto", v}, std::move(*va));
  }
}

}  // namespace tarvel::plugin_text_element::testing
