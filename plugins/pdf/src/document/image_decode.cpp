// The pictures embedded in page SVGs, read with the picture library.
#include "tarvel/picture/decode.hpp"
#include "tarvel/plugins/pdf/document/paint.hpp"

namespace tarvel::plugin_pdf {

std::optional<DecodedImage> decode_image_bytes(const std::vector<std::uint8_t>& bytes, std::uint64_t max_pixels) {
  // The header first: a picture over the cap is never decoded.
  const auto size = picture::picture_size(bytes);
  if (!size || size->first == 0 || size->second == 0) return std::nullopt;
  if (std::uint64_t(size->first) * size->second > max_pixels) return std::nullopt;
  auto decoded = picture::decode_still(bytes);
  if (!decoded) return std::nullopt;
  return DecodedImage{decoded->width, decoded->height, std::move(decoded->pixels)};
}

}  // namespace tarvel::plugin_pdf
