// Decoding a 6000 × 4000 PNG photo-like picture: decode_image_bytes against libpng's simplified
// read of the same bytes into RGBA8, in the same run.
#include <benchmark/benchmark.h>
#include <png.h>
#include <stb/stb_image_write.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tarvel/plugins/image-element/loader.hpp"

namespace {

void append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), std::size_t(size));
}

// Smooth gradients with a little noise, as a photograph compresses: neither flat nor random.
const std::string& photo_png() {
  static const std::string file = [] {
    const int w = 6000, h = 4000;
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
    std::string out;
    stbi_write_png_to_func(&append, &out, w, h, 4, px.data(), w * 4);
    return out;
  }();
  return file;
}

void BM_DecodeImageBytesPng(benchmark::State& state) {
  const std::string& file = photo_png();
  for (auto _ : state) {
    auto decoded = tarvel::plugin_image_element::decode_image_bytes(
        {reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
    benchmark::DoNotOptimize(decoded);
  }
}
BENCHMARK(BM_DecodeImageBytesPng)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_LibpngSimplifiedReadPng(benchmark::State& state) {
  const std::string& file = photo_png();
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, file.data(), file.size());
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    benchmark::DoNotOptimize(pixels.data());
    png_image_free(&image);
  }
}
BENCHMARK(BM_LibpngSimplifiedReadPng)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
