#pragma once
// The 6000 × 4000 photo-like picture the picture benches decode, and its JPEG at quality 90.

#include <stb/stb_image_write.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tarvel::bench {

inline void append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), std::size_t(size));
}

inline constexpr int kPhotoWidth = 6000, kPhotoHeight = 4000;

// Smooth gradients with a little noise, as a photograph compresses: neither flat nor random.
inline const std::vector<std::uint8_t>& photo_pixels() {
  static const std::vector<std::uint8_t> pixels = [] {
    const int w = kPhotoWidth, h = kPhotoHeight;
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    std::uint32_t seed = 12345;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        seed = seed * 1664525u + 1013904223u;
        std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
        p[0] = std::uint8_t(x * 255 / w + (seed >> 29));
        p[1] = std::uint8_t(y * 255 / h + (seed >> 30));
        p[2] = std::uint8_t((x + y) * 127 / (w + h) + 64);
        p[3] = 255;
      }
    return px;
  }();
  return pixels;
}

inline const std::string& photo_jpeg() {
  static const std::string file = [] {
    std::string out;
    stbi_write_jpg_to_func(&append, &out, kPhotoWidth, kPhotoHeight, 4, photo_pixels().data(), 90);
    return out;
  }();
  return file;
}

}  // namespace tarvel::bench
