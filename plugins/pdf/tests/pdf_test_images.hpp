#pragma once
// Small pictures for page SVG tests: PNG bytes written by stb and their data URIs.

#include <cstdint>
#include <string>
#include <vector>

namespace pdf_test {

// A width × height RGBA PNG whose pixel (x, y) is pixel(x, y).
std::vector<std::uint8_t> png_bytes(int width, int height, std::uint32_t (*pixel)(int x, int y));
// The same picture as an opaque JPEG.
std::vector<std::uint8_t> jpeg_bytes(int width, int height, std::uint32_t (*pixel)(int x, int y));
std::string base64(const std::vector<std::uint8_t>& bytes);
std::string png_data_uri(int width, int height, std::uint32_t (*pixel)(int x, int y));

}  // namespace pdf_test
