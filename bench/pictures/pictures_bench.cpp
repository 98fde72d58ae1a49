// Decoding 6000 × 4000 photo-like pictures with decode_image_bytes against a peer on the same
// file in the same run: libpng's simplified read for PNG, the `djpeg` and `dwebp` tools for JPEG
// and WebP (their process start is in their time, a few milliseconds of hundreds).
#include <benchmark/benchmark.h>
#include <png.h>
#include <stb/stb_image_write.h>
#include <webp/encode.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tarvel/plugins/image-element/loader.hpp"

namespace {

void append(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), std::size_t(size));
}

constexpr int kWidth = 6000, kHeight = 4000;

// Smooth gradients with a little noise, as a photograph compresses: neither flat nor random.
const std::vector<std::uint8_t>& photo_pixels() {
  static const std::vector<std::uint8_t> pixels = [] {
    const int w = kWidth, h = kHeight;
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

const std::string& photo_png() {
  static const std::string file = [] {
    std::string out;
    stbi_write_png_to_func(&append, &out, kWidth, kHeight, 4, photo_pixels().data(), kWidth * 4);
    return out;
  }();
  return file;
}

const std::string& photo_jpeg() {
  static const std::string file = [] {
    std::string out;
    stbi_write_jpg_to_func(&append, &out, kWidth, kHeight, 4, photo_pixels().data(), 90);
    return out;
  }();
  return file;
}

const std::string& photo_webp() {
  static const std::string file = [] {
    std::uint8_t* encoded = nullptr;
    const std::size_t size = WebPEncodeRGBA(photo_pixels().data(), kWidth, kHeight, kWidth * 4, 80, &encoded);
    std::string out(reinterpret_cast<const char*>(encoded), size);
    WebPFree(encoded);
    return out;
  }();
  return file;
}

// The file written once where the tools read it.
std::string on_disk(const std::string& bytes, const char* name) {
  const std::string path = (std::filesystem::temp_directory_path() / name).string();
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

void decode(const std::string& file) {
  auto decoded = tarvel::plugin_image_element::decode_image_bytes(
      {reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
  if (!decoded) std::abort();
  benchmark::DoNotOptimize(decoded);
}

void BM_DecodeImageBytesJpeg(benchmark::State& state) {
  const std::string& file = photo_jpeg();
  for (auto _ : state) decode(file);
}
BENCHMARK(BM_DecodeImageBytesJpeg)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DjpegJpeg(benchmark::State& state) {
  const std::string command = "djpeg -ppm -outfile /dev/null " + on_disk(photo_jpeg(), "tarvel_bench.jpg");
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) std::abort();
}
BENCHMARK(BM_DjpegJpeg)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DecodeImageBytesWebp(benchmark::State& state) {
  const std::string& file = photo_webp();
  for (auto _ : state) decode(file);
}
BENCHMARK(BM_DecodeImageBytesWebp)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DwebpWebp(benchmark::State& state) {
  const std::string command = "dwebp -pam -o /dev/null " + on_disk(photo_webp(), "tarvel_bench.webp") + " 2>/dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) std::abort();
}
BENCHMARK(BM_DwebpWebp)->Unit(benchmark::kMillisecond)->Iterations(5);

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
