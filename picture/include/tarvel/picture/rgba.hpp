#pragma once
// A decoded picture: 8-bit RGBA, straight alpha, rows top first.

#include <cstdint>
#include <vector>

namespace tarvel::picture {

struct Rgba8 {
  std::vector<std::uint8_t> pixels;  // width × height × 4
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

// `image` resampled to width × height with a triangle filter whose support widens with the
// reduction: the vertical pass into floats, then the horizontal one; channels weighted alike.
Rgba8 resize_triangle(const Rgba8& image, std::uint32_t width, std::uint32_t height);

}  // namespace tarvel::picture
