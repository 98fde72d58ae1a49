// decode_image_bytes on generated files of every format, and the GIF limits.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <string>

#include "gif_writer.hpp"
#include "tarvel/picture/decode.hpp"
#include "tarvel/plugins/image-element/loader.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_image_element {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

constexpr std::array<std::uint32_t, 4> kPalette{0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF};

std::string gif_of(std::uint16_t w, std::uint16_t h, std::size_t frames, std::uint16_t delay_cs = 10) {
  std::vector<test::GifFrameSpec> specs(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    specs[i].left = std::uint16_t(i % w);
    specs[i].delay_cs = delay_cs;
    specs[i].indices = {std::uint8_t(1 + i % 3)};
  }
  return test::gif_file(w, h, kPalette, specs);
}

struct Warnings {
  std::vector<std::string> lines;
  utils::LogSink previous = utils::set_log_sink([this](utils::LogLevel level, std::string_view, std::string_view m) {
    if (level == utils::LogLevel::Warn) lines.emplace_back(m);
  });
  ~Warnings() { utils::set_log_sink(previous); }
};

TEST(DecodeGif, FramesStillsAndTheAnimationBudget) {
  struct Case {
    std::uint16_t w, h;
    std::size_t frames;
    bool animated;
    std::size_t counted;
    std::string warning;
  } cases[] = {
      {4, 4, 1, false, 1, ""},
      {2000, 2000, 16, true, 16, ""},
      {2000, 2000, 17, false, 17, "image-element: GIF too large to animate (2000×2000×17 frames) — showing first frame"},
      {2, 2, 700, true, 600, ""},
  };
  for (const Case& c : cases) {
    Warnings warnings;
    GifDecodeStats stats;
    const std::string file = gif_of(c.w, c.h, c.frames);
    auto decoded = decode_image_bytes(bytes_of(file), &stats);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(stats.frames_read, c.counted);
    EXPECT_EQ(std::holds_alternative<AnimatedImage>(*decoded), c.animated) << c.frames;
    if (const auto* a = std::get_if<AnimatedImage>(&*decoded)) {
      EXPECT_EQ(a->frames.size(), c.counted);
      EXPECT_EQ(a->delays_ms.size(), c.counted);
      EXPECT_EQ(a->frames.back().width, c.w);
    } else {
      const auto& still = std::get<StaticImage>(*decoded).image;
      EXPECT_EQ(still.width, c.w);
      // The first frame's one pixel at (0, 0) is red over the white background.
      EXPECT_EQ(still.pixels[0], 255);
      EXPECT_EQ(still.pixels[1], 0);
    }
    EXPECT_EQ(warnings.lines, c.warning.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.warning});
  }
}

// A GIF of a few kilobytes whose frames each change one pixel of a large canvas: past the budget
// the decoder keeps only the first frame and its own scratch canvases.
TEST(DecodeGif, ManyFramesOfALargeCanvasStayWithinTheBudget) {
  Warnings warnings;
  GifDecodeStats stats;
  const std::string file = gif_of(500, 500, 600);
  ASSERT_LT(file.size(), 20000u);
  auto decoded = decode_image_bytes(bytes_of(file), &stats);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_TRUE(std::holds_alternative<StaticImage>(*decoded));
  EXPECT_EQ(stats.frames_read, 600u);
  const std::uint64_t canvas = 500ull * 500 * 4;
  // The budget's frames, the reader's canvas, background, history and two kept canvases.
  EXPECT_LE(stats.peak_bytes, MAX_ANIMATED_GIF_PIXELS * 4 + 4 * canvas + canvas / 4) << stats.peak_bytes;
  EXPECT_EQ(warnings.lines,
            std::vector<std::string>{"image-element: GIF too large to animate (500×500×600 frames) — showing first frame"});
}

TEST(DecodeGif, DelaysBelowTheMinimumAreReplaced) {
  struct Case {
    std::uint16_t delay_cs;
    std::uint32_t want_ms;
  } cases[] = {{0, 100}, {1, 100}, {2, 20}, {7, 70}};
  for (const Case& c : cases) {
    auto decoded = decode_image_bytes(bytes_of(gif_of(4, 4, 3, c.delay_cs)));
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(std::get<AnimatedImage>(*decoded).delays_ms, std::vector<std::uint32_t>(3, c.want_ms)) << c.delay_cs;
  }
}

TEST(DecodeGif, BrokenFilesFailWithTheirStepsWords) {
  std::vector<test::GifFrameSpec> damaged(4);
  damaged[2].damaged = true;
  const std::string broken_header = std::string("GIF89a") + "\x05";
  struct Case {
    std::string bytes;
    std::string prefix;
  } cases[] = {
      {test::gif_file(4, 4, kPalette, damaged), "gif frames: "},
      {broken_header, "gif decode: "},
      {test::gif_file(4, 4, kPalette, {}), "gif: no frames"},
      {"", "decode: "},
      {"<html><body>not a picture</body></html>", "decode: "},
      {"\x89PNG\r\n\x1a\n\x00\x00", "decode: "},
      {"x", "decode: "},
  };
  for (const Case& c : cases) {
    auto decoded = decode_image_bytes(bytes_of(c.bytes));
    ASSERT_FALSE(decoded) << c.prefix;
    EXPECT_TRUE(decoded.error().starts_with(c.prefix)) << decoded.error();
  }
}

// A PNG header claiming 100,000 × 100,000 is refused before a pixel is decoded.
TEST(DecodeStill, HugeHeaderIsRefusedUpFront) {
  std::string png = "\x89PNG\r\n\x1a\n";
  png += std::string("\x00\x00\x00\x0dIHDR", 8);
  png += std::string("\x00\x01\x86\xa0\x00\x01\x86\xa0\x08\x06\x00\x00\x00", 13);
  png += std::string("\x00\x00\x00\x00", 4);  // the CRC is not what refuses it
  auto decoded = decode_image_bytes(bytes_of(png));
  ASSERT_FALSE(decoded);
  EXPECT_TRUE(decoded.error().starts_with("decode: ")) << decoded.error();
}

// A binary PNM header whose numbers do not fit an int is refused before stb reads it (stb's
// digit loop overflowed on "P6" and ten or more digits), and so is one of 16-bit samples, whose
// conversion stb reads past its buffer, and a picture whose bytes cannot carry its header's
// pixels; one that fits is read as before.
TEST(DecodeStill, HeadersStbMisreadsAreRefused) {
  const struct {
    std::string bytes;
    const char* refusal;  // nullptr: decoded
  } cases[] = {
      {"P6" + std::string(41, '6'), "PNM header number too large"},
      {"P5 4 4 2550000000000\n", "PNM header number too large"},
      {"P6\n# a comment\n 12345678901 2 255\n", "PNM header number too large"},
      {"P6\r\r\r\r\r\r6\f1\r\r\r\r\r\r\r6666", "16-bit PNM images are not supported"},
      {"P5 2 1 65535\n" + std::string(4, '\x80'), "16-bit PNM images are not supported"},
      {"P6 2 2 255\n" + std::string(12, '\x80'), nullptr},
      {"P6 200 200 255\n" + std::string(12, '\x80'), "picture data shorter than its 200x200 header"},
      // An uncompressed grey TGA of 29,935 x 4,112 pixels in 26 bytes.
      {std::string("\x22\x00\x03\xff\x10\x10\xaa\x00\x00\x00\x19\xe6\xef\x74\x10\x10\x10\x10\x00\x00\x01\xff\xff\xff\xff\xff", 26),
       "picture data shorter than its 29935x4112 header"},
      // A run-length TGA of 4,112 x 4,112 pixels in 27 bytes.
      {std::string("\x00\x00\x0a\x00\x00\x00\x22\x00\x03\xff\x10\x10\x10\x10\x10\x10\x10\x10\x10\x10\x00\x10\x10\xc6\xc6\xff\xff", 27),
       "picture data shorter than its 4112x4112 header"},
      // Fill bytes before the start marker, which stb took for a JPEG whose Huffman table it
      // then read past; libjpeg, which reads every JPEG here, wants the marker first.
      {std::string("\xff\xff\xd8\xff\xc4\x11\x5b\x00\xff\xff\xff\xff\xff\xff\xff\x0e\x23\x00\x0a", 19),
       "unknown image type"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_image_bytes(bytes_of(c.bytes));
    if (c.refusal) {
      ASSERT_FALSE(decoded) << c.bytes;
      EXPECT_NE(decoded.error().find(c.refusal), std::string::npos) << decoded.error();
    } else {
      EXPECT_TRUE(decoded) << c.bytes << ": " << (decoded ? "" : decoded.error());
    }
  }
}

std::vector<std::uint8_t> quadrant_rgba(int w, int h) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t(y) * w + x) * 4];
      p[0] = x < w / 2 ? 255 : 0;
      p[1] = y < h / 2 ? 255 : 0;
      p[2] = 40;
      p[3] = 255;
    }
  return px;
}

void append(void* context, void* data, int size) {
  auto* out = static_cast<std::string*>(context);
  out->append(static_cast<const char*>(data), std::size_t(size));
}

std::string webp_animation(int w, int h, int frames) {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(w, h, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  for (int i = 0; i < frames; ++i) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = w;
    picture.height = h;
    picture.use_argb = 1;
    std::vector<std::uint8_t> px = quadrant_rgba(w, h);
    if (i > 0)
      for (std::size_t k = 0; k < px.size(); k += 4) px[k + 2] = 200;
    WebPPictureImportRGBA(&picture, px.data(), w * 4);
    WebPAnimEncoderAdd(encoder, &picture, i * 100, &config);
    WebPPictureFree(&picture);
  }
  WebPAnimEncoderAdd(encoder, nullptr, frames * 100, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  std::string out(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}

TEST(DecodeStill, EveryFormatGivesTheQuadrants) {
  const int w = 64, h = 48;
  const auto px = quadrant_rgba(w, h);
  std::string png, jpeg, bmp, webp;
  stbi_write_png_to_func(&append, &png, w, h, 4, px.data(), w * 4);
  stbi_write_jpg_to_func(&append, &jpeg, w, h, 4, px.data(), 95);
  stbi_write_bmp_to_func(&append, &bmp, w, h, 4, px.data());
  std::uint8_t* encoded = nullptr;
  const std::size_t size = WebPEncodeRGBA(px.data(), w, h, w * 4, 90, &encoded);
  webp.assign(reinterpret_cast<const char*>(encoded), size);
  WebPFree(encoded);
  const std::pair<const char*, std::string> files[] = {
      {"png", png}, {"jpeg", jpeg}, {"bmp", bmp}, {"webp", webp}, {"animated webp", webp_animation(w, h, 3)}};
  for (const auto& [name, file] : files) {
    auto decoded = decode_image_bytes(bytes_of(file));
    ASSERT_TRUE(decoded) << name << ": " << decoded.error();
    const auto* still = std::get_if<StaticImage>(&*decoded);
    ASSERT_NE(still, nullptr) << name;
    ASSERT_EQ(still->image.width, std::uint32_t(w)) << name;
    ASSERT_EQ(still->image.height, std::uint32_t(h)) << name;
    EXPECT_EQ(picture::picture_size(bytes_of(file)), (std::pair{std::uint32_t(w), std::uint32_t(h)})) << name;
    const auto at = [&](int x, int y) { return &still->image.pixels[(std::size_t(y) * w + x) * 4]; };
    const auto close = [](const std::uint8_t* p, int r, int g, int b) {
      return std::abs(p[0] - r) < 12 && std::abs(p[1] - g) < 12 && std::abs(p[2] - b) < 12 && p[3] == 255;
    };
    EXPECT_TRUE(close(at(8, 8), 255, 255, 40)) << name;
    EXPECT_TRUE(close(at(56, 8), 0, 255, 40)) << name;
    EXPECT_TRUE(close(at(8, 40), 255, 0, 40)) << name;  // the first frame of the animation
    EXPECT_TRUE(close(at(56, 40), 0, 0, 40)) << name;
  }
}

}  // namespace
}  // namespace tarvel::plugin_image_element
