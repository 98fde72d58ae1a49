#pragma once
// Fixture PDFs made from content-stream text by `mutool create` (standard fonts, strokes,
// fills, an embedded PNG with alpha, which becomes a soft mask, a second picture, a clip) and
// their pages converted to SVG by `mutool convert -F svg`, as the service does.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace pdf_fixture {

// Content streams of the fixture pages: a text page (two fonts) and a drawing page.
inline std::vector<std::string> page_streams() {
  std::string text = "BT /F1 24 Tf 72 720 Td (Page vector documents) Tj ET\n";
  for (int line = 0; line < 40; ++line) {
    const int y = 690 - line * 15;
    text += "BT /F2 11 Tf 72 " + std::to_string(y) + " Td (The quick brown fox jumps over the lazy dog, line " +
            std::to_string(line) + ".) Tj ET\n";
    text += "0.8 0.8 0.8 RG 0.5 w 72 " + std::to_string(y - 3) + " m 540 " + std::to_string(y - 3) + " l S\n";
  }
  text += "0.2 0.2 0.2 RG 1 w 72 80 m 540 80 l S\n";
  const std::string drawing =
      "1 0 0 RG 2 w 72 600 m 300 600 l S\n"
      "0 0 1 rg 72 500 100 50 re f\n"
      "q 72 300 50 50 re W n 0 1 0 rg 60 290 100 100 re f Q\n"
      "q 100 0 0 100 300 400 cm /Im1 Do Q\n"
      "0.5 0 0.5 rg 200 200 m 300 200 l 250 280 l h f\n"
      "q 100 0 0 100 420 400 cm /Im2 Do Q\n"
      "BT /F1 18 Tf 72 150 Td (Drawing) Tj ET\n";
  return {text, drawing};
}

inline bool write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f << bytes;
  return f.good();
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Writes the fixture PDF into dir ("fixture.pdf"): Im1 is a PNG with alpha, Im2 a second
// picture (PNG or JPEG bytes; the file name's extension says which).
inline std::optional<std::filesystem::path> make_pdf(const std::filesystem::path& dir, const std::string& png_alpha,
                                                     const std::string& picture,
                                                     const std::string& picture_name = "b.png",
                                                     const std::vector<std::string>& streams = page_streams()) {
  std::filesystem::create_directories(dir);
  if (!write_file(dir / "a.png", png_alpha) || !write_file(dir / picture_name, picture)) return std::nullopt;
  const std::string resources = "%%MediaBox 0 0 612 792\n%%Font F1 Helvetica\n%%Font F2 Times-Roman\n"
                                "%%Image Im1 a.png\n%%Image Im2 " + picture_name + "\n";
  int n = 0;
  std::string args;
  for (const auto& stream : streams) {
    const auto name = "page" + std::to_string(n++) + ".txt";
    if (!write_file(dir / name, resources + stream)) return std::nullopt;
    args += " " + name;
  }
  const std::string cmd = "cd '" + dir.string() + "' && mutool create -o fixture.pdf" + args + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  return dir / "fixture.pdf";
}

// The pages of a PDF as SVG texts, in order.
inline std::vector<std::string> convert_to_svg(const std::filesystem::path& pdf) {
  const auto dir = pdf.parent_path();
  const std::string cmd =
      "cd '" + dir.string() + "' && mutool convert -F svg -o 'svgpage%d.svg' '" + pdf.filename().string() + "' >/dev/null 2>&1";
  std::vector<std::string> out;
  if (std::system(cmd.c_str()) != 0) return out;
  for (int i = 1; std::filesystem::exists(dir / ("svgpage" + std::to_string(i) + ".svg")); ++i)
    out.push_back(read_file(dir / ("svgpage" + std::to_string(i) + ".svg")));
  return out;
}

// A minimal PNG (stored, unfiltered) of w × h RGBA pixels of one colour, without zlib.
inline std::string solid_png(std::uint32_t w, std::uint32_t h, std::uint32_t rgba) {
  auto crc = [](const std::string& s) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char ch : s) {
      c ^= ch;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(std::uint32_t(data.size())) + type + data + be32(crc(type + data));
  };
  std::string raw;
  for (std::uint32_t y = 0; y < h; ++y) {
    raw += '\0';
    for (std::uint32_t x = 0; x < w; ++x) raw += be32(rgba);
  }
  // zlib stream of stored blocks, with its Adler-32.
  std::string z = "\x78\x01";
  for (std::size_t i = 0; i < raw.size() || i == 0; i += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - i);
    const bool last = i + n >= raw.size();
    z += char(last ? 1 : 0);
    z += char(n & 0xFF);
    z += char(n >> 8);
    z += char(~n & 0xFF);
    z += char((~n >> 8) & 0xFF);
    z += raw.substr(i, n);
    if (last) break;
  }
  std::uint32_t a = 1, b = 0;
  for (unsigned char ch : raw) {
    a = (a + ch) % 65521;
    b = (b + a) % 65521;
  }
  z += be32((b << 16) | a);
  std::string ihdr = be32(w) + be32(h) + std::string{8, 6, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", z) + chunk("IEND", "");
}

inline std::string base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += alphabet[(v >> k) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = std::uint8_t(bytes[i]) << 16;
    if (rest == 2) v |= std::uint8_t(bytes[i + 1]) << 8;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += rest == 2 ? alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Hand-written hostile pages: each must end in a page (or none), never a crash or a hang.
inline std::vector<std::string> hostile_pages() {
  const std::string head = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' viewBox='0 0 612 792'>";
  std::string chain = "<path id='g' d='M0 0 L1 0 L1 1 Z'/><g id='l0'><use href='#g'/><path d='M0 0 L9 0 L9 9 Z'/></g>";
  for (int i = 1; i <= 30; ++i)
    chain += "<g id='l" + std::to_string(i) + "'><use href='#l" + std::to_string(i - 1) + "'/><use href='#l" +
             std::to_string(i - 1) + "'/></g>";
  std::string lying = solid_png(1, 1, 0xFF0000FFu);
  for (int k = 0; k < 4; ++k) lying[16 + k] = lying[20 + k] = char(std::uint32_t(20000) >> (24 - 8 * k));
  return {
      head + "<defs>" + chain + "</defs><use href='#l30'/><path d='M0 0 L5 0 L5 5 Z' fill='red'/></svg>",
      head + "<image width='10' height='10' href='data:image/png;base64," + base64(lying) + "'/></svg>",
      head + "<path d='M0 0 L1e999 0 L5 1e999 Z' stroke='black'/><defs><path id='x' d='M0 0 L1e999 1 L2 2 Z'/></defs>"
             "<use href='#x'/></svg>",
      "<!DOCTYPE svg [<!ENTITY e 'eeeeeeeeee'><!ENTITY f '&e;&e;&e;&e;'>]><svg><text>&f;</text></svg>",
      "<svg><undeclared:path d='M0 0 L1 1 L1 0 Z'/></svg>",
      head + "<g><g><g><use href='#self'/><g id='self'><use href='#self'/></g></g></g></g></svg>",
  };
}

}  // namespace pdf_fixture
