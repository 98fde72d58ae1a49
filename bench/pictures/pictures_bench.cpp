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

#include "photo_jpeg.hpp"
#include "tarvel/plugins/image-element/loader.hpp"

namespace {

using tarvel::bench::append;
constexpr int kWidth = tarvel::bench::kPhotoWidth, kHeight = tarvel::bench::kPhotoHeight;
using tarvel::bench::photo_jpeg;
using tarvel::bench::photo_pixels;

const std::string& photo_png() {
  static const std::string file = [] {
    std::string out;
    stbi_write_png_to_func(&append, &out, kWidth, kHeight, 4, photo_pixels().data(), kWidth * 4);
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
