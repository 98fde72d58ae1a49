// The pictures embedded in page SVGs: PNG and JPEG, read with stb_image, compiled here with
// static linkage so it cannot clash with another library's copy.
#include <climits>
#include <cstring>

#include "tarvel/plugins/pdf/document/paint.hpp"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace tarvel::plugin_pdf {

std::optional<DecodedImage> decode_image_bytes(const std::vector<std::uint8_t>& bytes, std::uint64_t max_pixels) {
  if (bytes.empty() || bytes.size() > std::size_t(INT_MAX)) return std::nullopt;
  const int length = int(bytes.size());
  int w = 0, h = 0, channels = 0;
  // The header first: a picture over the cap is never decoded.
  if (!stbi_info_from_memory(bytes.data(), length, &w, &h, &channels) || w <= 0 || h <= 0) return std::nullopt;
  if (std::uint64_t(w) * std::uint64_t(h) > max_pixels) return std::nullopt;
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), length, &w, &h, &channels, 4);
  if (!pixels) return std::nullopt;
  DecodedImage out;
  out.width = std::uint32_t(w);
  out.height = std::uint32_t(h);
  out.pixels.assign(pixels, pixels + std::size_t(w) * std::size_t(h) * 4);
  stbi_image_free(pixels);
  return out;
}

}  // namespace tarvel::plugin_pdf
