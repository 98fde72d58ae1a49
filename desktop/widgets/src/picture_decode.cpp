/*
 * Decodes a picture held in memory to RGBA pixels and gives nothing back on bad or oversized
 * input.
 */
#include "tarvel/desktop/widgets/picture_decode.hpp"

#include <algorithm>
#include <climits>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#include <stb/stb_image.h>

#include "tarvel/ui/picture_cache.hpp"

namespace tarvel::desktop::widgets {

std::optional<ui::ImageData> decode_rgba(std::string_view bytes, std::uint64_t max_pixels) {
  // stb_image takes the length as an int.
  if (bytes.empty() || bytes.size() > INT_MAX) return std::nullopt;
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(data, length, &w, &h, &channels) || w <= 0 || h <= 0) return std::nullopt;
  // Only the header has been read so far, so an oversized picture is refused before its pixels are
  // decoded.
  if (std::uint64_t(w) * std::uint64_t(h) > max_pixels) return std::nullopt;
  // The final 4 forces four channels, which the copy below relies on.
  stbi_uc* pixels = stbi_load_from_memory(data, length, &w, &h, &channels, 4);
  if (!pixels) return std::nullopt;
  ui::ImageData out;
  out.width = std::uint32_t(w);
  out.height = std::uint32_t(h);
  out.pixels.assign(pixels, pixels + std::size_t(w) * std::size_t(h) * 4);
  // The key comes from the encoded bytes, so equal files get equal keys.
  out.key = ui::content_hash(bytes);
  stbi_image_free(pixels);
  return out;
}

}  // namespace tarvel::desktop::widgets
