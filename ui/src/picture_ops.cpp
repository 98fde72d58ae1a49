/*
 * Bridges the picture decoders and ImageData: sizes, stills, GIF frames, crops and resizes. Both
 * decoding functions compare the size in the header with the pixel limit before decoding any
 * pixels. Decoded images take their key from the encoded bytes, while crops and resizes hash their
 * own pixels. Nothing is cached here, so each call does its work again.
 */
#include "tarvel/ui/picture_ops.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tarvel/picture/decode.hpp"
#include "tarvel/ui/picture_cache.hpp"

namespace tarvel::ui {
namespace {

// A view without a copy: the bytes must stay alive while the span is in use.
std::span<const std::uint8_t> byte_span(std::string_view bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_dimensions(std::string_view bytes) {
  return picture::picture_size(byte_span(bytes));
}

std::optional<ImageData> decode_picture(std::string_view bytes, std::uint64_t max_pixels) {
  const auto size = picture::picture_size(byte_span(bytes));
  if (!size || size->first == 0 || size->second == 0) return std::nullopt;
  // The product needs 64 bits: 65536 × 65536 would wrap to 0 in 32 and pass the limit.
  if (std::uint64_t(size->first) * size->second > max_pixels) return std::nullopt;
  auto decoded = picture::decode_still(byte_span(bytes));
  if (!decoded) return std::nullopt;
  ImageData out;
  out.width = decoded->width;
  out.height = decoded->height;
  out.pixels = std::move(decoded->pixels);
  // The same hash of the encoded bytes that PictureCache::decode uses, so both give one picture
  // the same key.
  out.key = content_hash(bytes);
  return out;
}

std::expected<std::vector<AnimationFrame>, std::string> decode_gif_frames(std::string_view bytes,
                                                                          std::uint64_t max_pixels) {
  // The header alone says the size; a picture too large is never decoded.
  const auto size = picture::picture_size(byte_span(bytes));
  if (!size) return std::unexpected("GIF: unreadable header");
  if (std::uint64_t(size->first) * size->second > max_pixels)
    return std::unexpected("GIF: " + std::to_string(size->first) + " × " + std::to_string(size->second) +
                           " is over the pixel limit");
  auto reader = picture::GifReader::open(byte_span(bytes));
  if (!reader) return std::unexpected("GIF: " + reader.error());
  std::vector<AnimationFrame> out;
  const std::size_t frame_bytes = std::size_t(reader->width()) * reader->height() * 4;
  const std::uint64_t base_key = content_hash(bytes);
  while (true) {
    // The result has two layers: an error means a damaged frame, and an empty value inside a
    // success means the regular end.
    auto frame = reader->next();
    // A damaged frame ends the animation; the frames before it stay.
    if (!frame) {
      if (out.empty()) return std::unexpected("GIF: " + frame.error());
      break;
    }
    if (!*frame) break;
    auto image = std::make_shared<ImageData>();
    image->width = reader->width();
    image->height = reader->height();
    image->pixels.assign((*frame)->pixels, (*frame)->pixels + frame_bytes);
    // Counting from 1 gives every frame a key of its own and keeps the first one's apart from the
    // plain hash, which the still of the same bytes carries.
    image->key = base_key ^ (std::uint64_t(out.size() + 1) * 0x9E3779B97F4A7C15ull);
    out.push_back({std::move(image), (*frame)->delay_ms});
  }
  if (out.empty()) return std::unexpected("GIF: no frames");
  return out;
}

ImageData crop(const ImageData& image, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  ImageData out;
  // The origin is clamped first so that the unsigned subtractions below cannot wrap. In an image
  // 100 wide, x 90 with width 30 leaves 10 columns, and x 120 leaves none.
  x = std::min(x, image.width);
  y = std::min(y, image.height);
  out.width = std::min(width, image.width - x);
  out.height = std::min(height, image.height - y);
  out.pixels.resize(std::size_t(out.width) * out.height * 4);
  // An empty crop is returned with its clamped size and without a computed key.
  if (out.pixels.empty()) return out;
  for (std::uint32_t row = 0; row < out.height; ++row)
    std::memcpy(out.pixels.data() + std::size_t(row) * out.width * 4,
                image.pixels.data() + (std::size_t(y + row) * image.width + x) * 4, std::size_t(out.width) * 4);
  out.key = content_hash({reinterpret_cast<const char*>(out.pixels.data()), out.pixels.size()});
  return out;
}

ImageData resize_triangle(const ImageData& image, std::uint32_t width, std::uint32_t height) {
  ImageData out;
  // A zero side on either end gives an empty image, not a copy of the input.
  if (width == 0 || height == 0 || image.width == 0 || image.height == 0) return out;
  picture::Rgba8 resized = picture::resize_triangle({image.pixels, image.width, image.height}, width, height);
  out.width = resized.width;
  out.height = resized.height;
  out.pixels = std::move(resized.pixels);
  out.key = content_hash({reinterpret_cast<const char*>(out.pixels.data()), out.pixels.size()});
  return out;
}

} // namespace tarvel::ui
