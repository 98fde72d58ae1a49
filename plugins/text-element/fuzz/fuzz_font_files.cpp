// Feeds one input to every reader of the font files. The first byte picks how the rest is
// split: a vector atlas gets the input cut into its five files at offsets taken from the
// input itself, so that counts, grid sizes and curve ranges disagree in every way.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <iterator>
#include <span>
#include <string_view>

#include "tarvel/plugins/text-element/font_config.hpp"
#include "tarvel/plugins/text-element/sdf_atlas.hpp"
#include "tarvel/plugins/text-element/vector_atlas.hpp"

using namespace tarvel::plugin_text_element;

namespace {

// A small valid metadata head, so the binary checks behind the JSON are reached.
constexpr std::string_view kMeta =
    R"({"version":1,"grid_size":8,"units_per_em":2048,"grid_width":8,"grid_height":2,)"
    R"("glyph_count":1,"curve_count":1,"char_map":[{"char":"A","index":0,"advance_width":0.5}]})";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0] % 4;
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  switch (mode) {
    case 0: (void)decode_font_config(text); break;
    case 1: (void)parse_sdf_metadata(text); break;
    case 2: (void)parse_atlas_meta(text); break;
    default: {
      // Four cut points from the first 8 bytes.
      std::size_t cuts[4] = {0, 0, 0, 0};
      for (std::size_t i = 0; i < 4 && 2 * i + 1 < rest.size(); ++i)
        cuts[i] = (static_cast<std::size_t>(rest[2 * i]) << 8 | rest[2 * i + 1]) % (rest.size() + 1);
      std::sort(std::begin(cuts), std::end(cuts));
      auto part = [&](std::size_t a, std::size_t b) { return rest.subspan(a, b - a); };
      VectorAtlasFiles files{kMeta, part(0, cuts[0]), part(cuts[0], cuts[1]), part(cuts[1], cuts[2]),
                             part(cuts[2], rest.size())};
      (void)build_vector_atlas(files);
      break;
    }
  }
  return 0;
}
