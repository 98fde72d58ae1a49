#pragma once
// Writes small GIF files for tests: a four-colour global palette and, per frame, a rectangle of
// palette indices with its delay and disposal. The LZW stream sends a clear code after every two
// codes, so its codes stay three bits wide: large, but any decoder reads it.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvel::test {

struct GifFrameSpec {
  std::uint16_t left = 0, top = 0, width = 1, height = 1;
  std::vector<std::uint8_t> indices;  // width × height, each 0–3; empty: all 0
  std::uint16_t delay_cs = 10;        // hundredths of a second
  std::uint8_t disposal = 1;
  bool damaged = false;  // a code no table holds yet, right after a clear
};

inline std::string gif_file(std::uint16_t width, std::uint16_t height, const std::array<std::uint32_t, 4>& rgb,
                            const std::vector<GifFrameSpec>& frames) {
  std::string out = "GIF89a";
  const auto u16 = [&](std::uint16_t v) {
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
  };
  u16(width);
  u16(height);
  out += std::string{char(0x81), 0, 0};
  for (const std::uint32_t c : rgb) out += std::string{char(c >> 16), char((c >> 8) & 0xFF), char(c & 0xFF)};
  for (const GifFrameSpec& f : frames) {
    out += std::string{char(0x21), char(0xF9), 4, char(f.disposal << 2)};
    u16(f.delay_cs);
    out += std::string{0, 0};
    out.push_back(char(0x2C));
    u16(f.left);
    u16(f.top);
    u16(f.width);
    u16(f.height);
    out.push_back(0);
    out.push_back(2);  // LZW minimum code size
    std::vector<std::uint8_t> data;
    std::uint32_t bits = 0, nbits = 0;
    const auto code = [&](std::uint32_t c) {
      bits |= c << nbits;
      nbits += 3;
      while (nbits >= 8) {
        data.push_back(std::uint8_t(bits & 0xFF));
        bits >>= 8;
        nbits -= 8;
      }
    };
    const std::size_t n = std::size_t(f.width) * f.height;
    code(4);
    if (f.damaged) code(7);
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0 && i % 2 == 0) code(4);
      code(f.indices.empty() ? 0 : f.indices[i] & 3);
    }
    code(5);
    if (nbits > 0) data.push_back(std::uint8_t(bits & 0xFF));
    for (std::size_t at = 0; at < data.size(); at += 255) {
      const std::size_t len = std::min<std::size_t>(255, data.size() - at);
      out.push_back(char(len));
      out.append(reinterpret_cast<const char*>(data.data() + at), len);
    }
    out.push_back(0);
  }
  out.push_back(char(0x3B));
  return out;
}

}  // namespace tarvel::test
