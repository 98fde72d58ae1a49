// Feeds downloaded bytes to the favicon decode, ICO included: nothing over the side bound is
// handed over and a picture keeps its invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tarvel/plugins/link/loader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto image = tarvel::plugin_link::decode_favicon({data, size});
  if (!image) return 0;
  if (image->width == 0 || image->height == 0 || image->width > tarvel::plugin_link::kMaxFaviconSide ||
      image->height > tarvel::plugin_link::kMaxFaviconSide)
    std::abort();
  if (image->pixels.size() != std::size_t(image->width) * image->height * 4) std::abort();
  return 0;
}
