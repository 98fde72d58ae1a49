#include "tarvel/ui/picture_ops.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_GIF
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "tarvel/ui/picture_cache.hpp"

namespace tarvel::ui {

std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_dimensions(std::string_view bytes) {
  int w = 0, h = 0, channels = 0;
  const int length = static_cast<int>(std::min<std::size_t>(bytes.size(), INT32_MAX));
  if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), length, &w, &h, &channels))
    return std::nullopt;
  return std::pair{std::uint32_t(w), std::uint32_t(h)};
}

std::optional<ImageData> decode_picture(std::string_view bytes, std::uint64_t max_pixels) {
  if (bytes.empty() || bytes.size() > INT32_MAX) return std::nullopt;
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(bytes.size());
  int w = 0, h = 0, channels = 0;
  if (!stbi_info_from_memory(data, length, &w, &h, &channels) || w <= 0 || h <= 0) return std::nullopt;
  if (std::uint64_t(w) * std::uint64_t(h) > max_pixels) return std::nullopt;
  stbi_uc* pixels = stbi_load_from_memory(data, length, &w, &h, &channels, 4);
  if (!pixels) return std::nullopt;
  ImageData out;
  out.width = std::uint32_t(w);
  out.height = std::uint32_t(h);
  out.pixels.assign(pixels, pixels + std::size_t(w) * std::size_t(h) * 4);
  out.key = content_hash(bytes);
  stbi_image_free(pixels);
  return out;
}

std::expected<std::vector<AnimationFrame>, std::string> decode_gif_frames(std::string_view bytes,
                                                                          std::uint64_t max_pixels) {
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int length = static_cast<int>(std::min<std::size_t>(bytes.size(), INT32_MAX));
  int w = 0, h = 0, channels = 0;
  // The header alone says the size; a picture too large is never decoded.
  if (!stbi_info_from_memory(data, length, &w, &h, &channels)) return std::unexpected("GIF: unreadable header");
  if (std::uint64_t(w) * std::uint64_t(h) > max_pixels)
    return std::unexpected("GIF: " + std::to_string(w) + " × " + std::to_string(h) + " is over the pixel limit");
  int* delays = nullptr;
  int frames = 0;
  stbi_uc* pixels = stbi_load_gif_from_memory(data, length, &delays, &w, &h, &frames, &channels, 4);
  if (!pixels) return std::unexpected(std::string("GIF: ") + stbi_failure_reason());
  std::vector<AnimationFrame> out;
  out.reserve(std::size_t(frames));
  const std::size_t frame_bytes = std::size_t(w) * std::size_t(h) * 4;
  const std::uint64_t base_key = content_hash(bytes);
  for (int i = 0; i < frames; ++i) {
    auto image = std::make_shared<ImageData>();
    image->width = std::uint32_t(w);
    image->height = std::uint32_t(h);
    image->pixels.assign(pixels + frame_bytes * std::size_t(i), pixels + frame_bytes * std::size_t(i + 1));
    image->key = base_key ^ (std::uint64_t(i + 1) * 0x9E3779B97F4A7C15ull);
    out.push_back({std::move(image), delays ? std::uint32_t(std::max(0, delays[i])) : 0u});
  }
  stbi_image_free(pixels);
  STBI_FREE(delays);
  return out;
}

ImageData crop(const ImageData& image, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  ImageData out;
  x = std::min(x, image.width);
  y = std::min(y, image.height);
  out.width = std::min(width, image.width - x);
  out.height = std::min(height, image.height - y);
  out.pixels.resize(std::size_t(out.width) * out.height * 4);
  if (out.pixels.empty()) return out;
  for (std::uint32_t row = 0; row < out.height; ++row)
    std::memcpy(out.pixels.data() + std::size_t(row) * out.width * 4,
                image.pixels.data() + (std::size_t(y + row) * image.width + x) * 4, std::size_t(out.width) * 4);
  out.key = content_hash({reinterpret_cast<const char*>(out.pixels.data()), out.pixels.size()});
  return out;
}

namespace {

struct Tap {
  std::uint32_t first{0};
  std::vector<float> weights;
};

// For each output sample along one axis, the input samples and their
// weights: a triangle of radius 1 in output units, so a reduction averages
// every input it covers.
std::vector<Tap> taps(std::uint32_t from, std::uint32_t to) {
  const float ratio = float(from) / float(to);
  const float stretch = std::max(1.0f, ratio);
  const float support = stretch;
  std::vector<Tap> out(to);
  for (std::uint32_t o = 0; o < to; ++o) {
    const float centre = (float(o) + 0.5f) * ratio;
    const auto left = static_cast<std::uint32_t>(std::clamp(std::floor(centre - support), 0.0f, float(from - 1)));
    const auto right = static_cast<std::uint32_t>(std::clamp(std::ceil(centre + support), float(left + 1), float(from)));
    Tap& t = out[o];
    t.first = left;
    float sum = 0;
    for (std::uint32_t i = left; i < right; ++i) {
      const float w = std::max(0.0f, 1.0f - std::abs((float(i) + 0.5f - centre) / stretch));
      t.weights.push_back(w);
      sum += w;
    }
    if (sum > 0)
      for (float& w : t.weights) w /= sum;
  }
  return out;
}

} // namespace

ImageData resize_triangle(const ImageData& image, std::uint32_t width, std::uint32_t height) {
  ImageData out;
  out.width = width;
  out.height = height;
  if (width == 0 || height == 0 || image.width == 0 || image.height == 0) {
    out.width = out.height = 0;
    return out;
  }
  // Rows first into floats, then columns.
  const std::vector<Tap> vertical = taps(image.height, height), horizontal = taps(image.width, width);
  std::vector<float> rows(std::size_t(image.width) * height * 4, 0.0f);
  for (std::uint32_t y = 0; y < height; ++y) {
    const Tap& t = vertical[y];
    float* dst = rows.data() + std::size_t(y) * image.width * 4;
    for (std::size_t k = 0; k < t.weights.size(); ++k) {
      const std::uint8_t* src = image.pixels.data() + std::size_t(t.first + k) * image.width * 4;
      for (std::size_t i = 0; i < std::size_t(image.width) * 4; ++i) dst[i] += t.weights[k] * src[i];
    }
  }
  out.pixels.resize(std::size_t(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    const float* src = rows.data() + std::size_t(y) * image.width * 4;
    for (std::uint32_t x = 0; x < width; ++x) {
      const Tap& t = horizontal[x];
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < t.weights.size(); ++k)
        for (int c = 0; c < 4; ++c) acc[c] += t.weights[k] * src[(t.first + k) * 4 + std::size_t(c)];
      std::uint8_t* d = out.pixels.data() + (std::size_t(y) * width + x) * 4;
      for (int c = 0; c < 4; ++c) d[c] = static_cast<std::uint8_t>(std::clamp(std::lround(acc[c]), 0l, 255l));
    }
  }
  out.key = content_hash({reinterpret_cast<const char*>(out.pixels.data()), out.pixels.size()});
  return out;
}

} // namespace tarvel::ui
