// What the reader takes from ffmpeg's standard error: the input's duration and the raw video
// output stream's size and rate, and nothing from a file's own tags.
#include <gtest/gtest.h>

#include "ffmpeg_process.hpp"

namespace tarvel::desktop::media {
namespace {

// A line counts only when the duration stands as ffmpeg's own heading, with or without the level
// prefix. Anything else has to come back as no value, never as zero, because zero seconds would
// read as a real length.
TEST(FfmpegOutput, DurationLines) {
  struct Case {
    const char* line;
    std::optional<double> seconds;
  };
  // Worked value: 01:02:03.50 is 3600 + 120 + 3.5 = 3723.5. The refused lines are an unknown
  // length, an upper-case tag, a title whose text imitates the heading, 99 minutes, and an empty
  // line.
  for (const Case& c : {Case{"[info]   Duration: 00:00:02.00, start: 0.000000, bitrate: 1431 kb/s", 2.0},
                        Case{"  Duration: 01:02:03.50, start: 0", 3723.5},
                        Case{"[info]   Duration: N/A, bitrate: N/A", std::nullopt},
                        Case{"[info]       DURATION        : 00:00:02.000000000", std::nullopt},
                        Case{"[info]     title           : Duration: 99:00:00.00", std::nullopt},
                        Case{"[info]   Duration: 00:99:00.00", std::nullopt}, Case{"", std::nullopt}}) {
    const auto parsed = parse_ffmpeg_duration(c.line);
    // Comparing presence first means that inside the branch below both optionals hold a value.
    ASSERT_EQ(parsed.has_value(), c.seconds.has_value()) << c.line;
    if (parsed) {
      EXPECT_DOUBLE_EQ(*parsed, *c.seconds) << c.line;
    }
  }
}

TEST(FfmpegOutput, RawVideoStreamLines) {
  // The line is full of decoys: the hexadecimal code has an x between digits, the ratios are
  // number pairs, and 25 tbn is a second rate-like number. Only 640x360 and the number before fps
  // may be taken.
  const auto info = parse_ffmpeg_output_stream(
      "[info]   Stream #0:0: Video: rawvideo (RGB[24] / 0x18424752), rgb24(pc, gbr/unknown/unknown, progressive), "
      "640x360 [SAR 1:1 DAR 16:9], q=2-31, 138240 kb/s, 29.97 fps, 25 tbn");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->width, 640u);
  EXPECT_EQ(info->height, 360u);
  EXPECT_DOUBLE_EQ(info->fps, 29.97);
  // A size without a rate is still a usable stream; the rate falls back to 25.
  const auto no_rate = parse_ffmpeg_output_stream("Stream #0:0: Video: rawvideo, rgb24, 64x48");
  ASSERT_TRUE(no_rate.has_value());
  EXPECT_DOUBLE_EQ(no_rate->fps, 25.0);
  // The last two lines are cut short: one names raw video but gives no size, the other ends right
  // after the stream marker.
  for (const char* line :
       {"[info]   Stream #0:0: Video: ffv1 (FFV1 / 0x31564646), bgr0, 640x360, 25 fps",  // an input stream
        "[info]     title           : Stream #0:0: Video: rawvideo, rgb24, 60000x60000, 1 fps",  // a file's tag
        "[info]   Stream #0:0: Video: rawvideo, rgb24, 40000x2, 25 fps",  // beyond any frame we accept
        "[info]   Stream #0:0: Video: rawvideo (RGB[24] / 0x18424752), rgb24", "Stream #"})
    EXPECT_EQ(parse_ffmpeg_output_stream(line), std::nullopt) << line;
}

TEST(FfmpegOutput, RgbBecomesRgbaWithOpaqueAlpha) {
  // Three pixels are fewer than one sixteen-pixel step, so this case checks the handling of a
  // short remainder.
  const std::vector<std::uint8_t> rgb{1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<std::uint8_t> rgba(12);
  rgb_to_rgba(rgb, rgba.data());
  EXPECT_EQ(rgba, (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255}));
}

// Every length around the sixteen-pixel steps, each pixel its own bytes, and nothing written
// past the RGBA buffer's end.
TEST(FfmpegOutput, RgbaOfEveryLengthMatchesPixelByPixel) {
  // Up to 70 covers no pixels at all, four full steps (64) and remainders on both sides of each
  // step.
  for (std::size_t pixels = 0; pixels <= 70; ++pixels) {
    std::vector<std::uint8_t> rgb(pixels * 3);
    // Multiplying by 7 repeats modulo 256 only after 256 bytes. The longest input is 210 bytes, so
    // its bytes are all different and a misplaced one shows up.
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // The four extra bytes are a guard: a write one pixel too far would change 0xAB.
    std::vector<std::uint8_t> rgba(pixels * 4 + 4, 0xAB);
    rgb_to_rgba(rgb, rgba.data());
    for (std::size_t p = 0; p < pixels; ++p) {
      ASSERT_EQ(rgba[p * 4], rgb[p * 3]) << pixels << " pixels, pixel " << p;
      ASSERT_EQ(rgba[p * 4 + 1], rgb[p * 3 + 1]) << pixels << " pixels, pixel " << p;
      ASSERT_EQ(rgba[p * 4 + 2], rgb[p * 3 + 2]) << pixels << " pixels, pixel " << p;
      ASSERT_EQ(rgba[p * 4 + 3], 255) << pixels << " pixels, pixel " << p;
    }
    EXPECT_EQ(std::vector<std::uint8_t>(rgba.end() - 4, rgba.end()), std::vector<std::uint8_t>(4, 0xAB)) << pixels;
  }
}

}  // namespace
}  // namespace tarvel::desktop::media
