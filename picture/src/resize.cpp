#include <algorithm>
#include <cmath>

#include "tarvel/picture/rgba.hpp"

namespace tarvel::picture {
namespace {

// Source span and normalised weights of every target pixel along one axis.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<float> weights;  // count[i] weights per target, packed
  std::vector<std::size_t> offset;
};

Taps triangle_taps(std::uint32_t n, std::uint32_t m) {
  Taps t;
  t.first.resize(m);
  t.count.resize(m);
  t.offset.resize(m);
  const double s = double(n) / double(m);
  const double g = std::max(s, 1.0);
  for (std::uint32_t i = 0; i < m; ++i) {
    const double c = (i + 0.5) * s;
    const auto lo = static_cast<std::int64_t>(std::max(std::floor(c - g), 0.0));
    const auto hi = static_cast<std::int64_t>(std::min(std::ceil(c + g), double(n)));
    t.offset[i] = t.weights.size();
    t.first[i] = std::uint32_t(lo);
    double sum = 0.0;
    const std::size_t start = t.weights.size();
    for (std::int64_t j = lo; j < hi; ++j) {
      const double d = std::fabs((double(j) + 0.5 - c) / g);
      const double k = d < 1.0 ? 1.0 - d : 0.0;
      t.weights.push_back(float(k));
      sum += k;
    }
    t.count[i] = std::uint32_t(t.weights.size() - start);
    if (sum > 0.0)
      for (std::size_t w = start; w < t.weights.size(); ++w) t.weights[w] = float(t.weights[w] / sum);
  }
  return t;
}

}  // namespace

Rgba8 resize_triangle(const Rgba8& image, std::uint32_t width, std::uint32_t height) {
  Rgba8 out;
  out.width = width;
  out.height = height;
  if (width == 0 || height == 0 || image.width == 0 || image.height == 0) {
    out.pixels.assign(std::size_t(width) * height * 4, 0);
    return out;
  }
  const std::uint32_t sw = image.width;
  // Row by row: the vertical pass of one target row into floats (source width), then its
  // horizontal pass into bytes, rounded to nearest and clamped. One row of floats, not a
  // whole source-wide picture of them (16 bytes a texel: 134 MB for a 4096-wide level).
  const Taps v = triangle_taps(image.height, height);
  const Taps h = triangle_taps(sw, width);
  std::vector<float> row(std::size_t(sw) * 4);
  out.pixels.resize(std::size_t(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::fill(row.begin(), row.end(), 0.0f);
    for (std::uint32_t k = 0; k < v.count[y]; ++k) {
      const float w = v.weights[v.offset[y] + k];
      const std::uint8_t* src = image.pixels.data() + std::size_t(v.first[y] + k) * sw * 4;
      for (std::size_t x = 0; x < std::size_t(sw) * 4; ++x) row[x] += w * float(src[x]);
    }
    std::uint8_t* dst = out.pixels.data() + std::size_t(y) * width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (std::uint32_t k = 0; k < h.count[x]; ++k) {
        const float w = h.weights[h.offset[x] + k];
        const float* p = row.data() + std::size_t(h.first[x] + k) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += w * p[c];
      }
      for (int c = 0; c < 4; ++c) dst[x * 4 + c] = std::uint8_t(std::clamp(std::lround(acc[c]), 0L, 255L));
    }
  }
  return out;
}

}  // namespace tarvel::picture
