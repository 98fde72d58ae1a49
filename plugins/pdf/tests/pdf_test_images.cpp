/*
 * Turns a per-pixel colour function into an encoded picture held in memory. The function is
 * sampled row by row into an RGBA buffer, stb encodes it as PNG or JPEG, and a write callback
 * gathers the output in a byte vector. PNG bytes can go on through base64 into a data URI.
 */
#include "pdf_test_images.hpp"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace pdf_test {

namespace {

std::vector<std::uint8_t> rgba_of(int width, int height, std::uint32_t (*pixel)(int x, int y)) {
  std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = pixel(x, y);
      std::uint8_t* o = &rgba[(std::size_t(y) * width + x) * 4];
      // The colour is packed with red in the top byte: 0xFF000080 gives 255, 0, 0, 128 on any byte
      // order.
      o[0] = std::uint8_t(p >> 24);
      o[1] = std::uint8_t(p >> 16);
      o[2] = std::uint8_t(p >> 8);
      o[3] = std::uint8_t(p);
    }
  return rgba;
}

// stb can deliver one picture in several chunks, so each goes after those already in the vector
// behind ctx.
void append(void* ctx, void* data, int size) {
  auto* v = static_cast<std::vector<std::uint8_t>*>(ctx);
  v->insert(v->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
}

}  // namespace

std::vector<std::uint8_t> png_bytes(int width, int height, std::uint32_t (*pixel)(int x, int y)) {
  const auto rgba = rgba_of(width, height, pixel);
  std::vector<std::uint8_t> out;
  stbi_write_png_to_func(append, &out, width, height, 4, rgba.data(), width * 4);
  return out;
}

std::vector<std::uint8_t> jpeg_bytes(int width, int height, std::uint32_t (*pixel)(int x, int y)) {
  auto rgba = rgba_of(width, height, pixel);
  std::vector<std::uint8_t> rgb;
  // Alpha is dropped without blending, so a fully transparent pixel keeps its colour.
  for (std::size_t i = 0; i < rgba.size(); i += 4) rgb.insert(rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
  std::vector<std::uint8_t> out;
  stbi_write_jpg_to_func(append, &out, width, height, 3, rgb.data(), 90);
  return out;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Adding to i avoids size() - 2, which would wrap round for inputs under two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += alphabet[(v >> k) & 63];
  }
  // One byte left: its 8 bits spread over two characters, zero-filled, so the byte 77 gives
  // "TQ==".
  if (i + 1 == bytes.size()) {
    const std::uint32_t v = bytes[i] << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
    for (int k = 18; k >= 6; k -= 6) out += alphabet[(v >> k) & 63];
    out += "=";
  }
  return out;
}

std::string png_data_uri(int width, int height, std::uint32_t (*pixel)(int x, int y)) {
  return "data:image/png;base64," + base64(png_bytes(width, height, pixel));
}

}  // namespace pdf_test
