// The spinner's timing and crop, and the byte-level text routines.
#include <gtest/gtest.h>

#include "tarvel/desktop/widgets/spinner.hpp"
#include "tarvel/desktop/widgets/text_bytes.hpp"

namespace tarvel::desktop::widgets {
namespace {

// Every pixel is opaque, and the figure is drawn in grey 40. Its right and lower edges are
// exclusive, so a width of 21 from x 40 covers 40 to 60.
std::shared_ptr<const ui::ImageData> canvas(std::uint32_t w, std::uint32_t h, std::uint8_t grey,
                                            std::optional<ui::Rect> figure = std::nullopt) {
  auto image = std::make_shared<ui::ImageData>();
  image->width = w, image->height = h;
  image->pixels.assign(std::size_t(w) * h * 4, 255);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = image->pixels.data() + (std::size_t(y) * w + x) * 4;
      px[0] = px[1] = px[2] = grey;
      if (figure && figure->contains({float(x), float(y)})) px[0] = px[1] = px[2] = 40;
    }
  return image;
}

TEST(Spinner, FrameDelaysFollowTheirRules) {
  struct Case { FrameDelay delay; std::uint32_t ms; };
  // A delay is numerator over denominator in whole milliseconds, never below 20: 10/1 is raised to
  // 20, and 41/2 = 20.5 is cut to 20. A zero denominator gives 80.
  const Case cases[] = {{{10, 1}, 20}, {{20, 1}, 20}, {{21, 1}, 21}, {{80, 1}, 80}, {{0, 1}, 20},
                        {{50, 0}, 80}, {{250, 2}, 125}, {{41, 2}, 20}};
  for (const Case& c : cases) EXPECT_EQ(frame_duration_ms(c.delay), c.ms) << c.delay.numerator << "/" << c.delay.denominator;
}

TEST(Spinner, FramesEndAtTheRunningSumAndAreCroppedSquare) {
  const ui::Rect figure{40, 30, 21, 11};  // x 40..60, y 30..40
  const SpinnerAnimation a = spinner_from_frames(
      {{canvas(100, 80, 255, figure), {10, 1}}, {canvas(100, 80, 255, figure), {50, 0}}, {canvas(100, 80, 255), {100, 1}}});
  ASSERT_EQ(a.frames.size(), 3u);
  // The delays become 20, 80 and 100, and each end is the sum so far.
  EXPECT_EQ(a.frame_ends, (std::vector<std::uint32_t>{20, 100, 200}));
  EXPECT_EQ(a.total_ms, 200u);
  // Centre (50, 35), half 10: columns 36..64, rows 21..49.
  EXPECT_EQ(a.frames[0]->width, 29u);
  EXPECT_EQ(a.frames[0]->height, 29u);
  // The crop starts at canvas (36, 21), so its pixel (4, 9) is canvas (40, 30).
  EXPECT_EQ(a.frames[0]->pixels[(std::size_t(9) * 29 + 4) * 4], 40);  // (40, 30) is the figure's corner
  EXPECT_EQ(a.frames[0]->pixels[(std::size_t(9) * 29 + 3) * 4], 255);
  EXPECT_EQ(spinner_frame_at(a, 0), a.frames[0].get());
  // A frame's end belongs to the next frame: 20 already shows the second one. Times past the total
  // wrap, so 205 counts as 5.
  EXPECT_EQ(spinner_frame_at(a, 20), a.frames[1].get());
  EXPECT_EQ(spinner_frame_at(a, 199), a.frames[2].get());
  EXPECT_EQ(spinner_frame_at(a, 200 + 5), a.frames[0].get());
}

TEST(Spinner, CropStopsAtTheCanvasEdges) {
  // The figure covers 0 to 2 both ways, so columns and rows 0 to 6 remain.
  const SpinnerAnimation a = spinner_from_frames({{canvas(30, 20, 255, ui::Rect{0, 0, 3, 3}), {100, 1}}});
  ASSERT_EQ(a.frames.size(), 1u);
  EXPECT_EQ(a.frames[0]->width, 7u);  // left clamped at 0, right centre 1 + half 1 + 5
  EXPECT_EQ(a.frames[0]->height, 7u);
}

TEST(Spinner, WhiteOrTransparentFramesGiveNoAnimation) {
  // Grey 250 still counts as white, so neither frame has a figure to crop to.
  EXPECT_TRUE(spinner_from_frames({{canvas(20, 20, 255), {10, 1}}, {canvas(20, 20, 250), {10, 1}}}).frames.empty());
  auto clear = std::make_shared<ui::ImageData>(*canvas(20, 20, 0));
  // The pixels are black but have alpha 16, which is faint enough to count as transparent.
  for (std::size_t i = 3; i < clear->pixels.size(); i += 4) clear->pixels[i] = 16;
  EXPECT_TRUE(spinner_from_frames({{clear, {10, 1}}}).frames.empty());
  EXPECT_TRUE(spinner_from_frames({}).frames.empty());
  EXPECT_EQ(spinner_frame_at(SpinnerAnimation{}, 5), nullptr);
}

TEST(Spinner, EmbeddedAnimationIsDecodedOnce) {
  // Equal addresses show that both calls return the same stored animation.
  const SpinnerAnimation& first = embedded_gif_frames();
  EXPECT_EQ(&first, &embedded_gif_frames());
  // Fatal, because the lines below read the first frame and the last end.
  ASSERT_FALSE(first.frames.empty());
  EXPECT_EQ(first.frames.size(), first.frame_ends.size());
  EXPECT_EQ(first.frames[0]->width, first.frames[0]->height);
  EXPECT_EQ(first.total_ms, first.frame_ends.back());
}

TEST(TextBytes, PercentEncodingKeepsOnlyUnreservedBytes) {
  struct Case { std::uint8_t byte; const char* out; };
  const Case cases[] = {{' ', "%20"}, {0xC3, "%C3"}, {'a', "a"}, {'Z', "Z"}, {'7', "7"}, {'-', "-"},
                        {'.', "."},   {'_', "_"},    {'~', "~"}, {'/', "%2F"}, {0, "%00"}, {0xFF, "%FF"}};
  for (const Case& c : cases) {
    // Starting with "x" shows that the function appends and leaves earlier text alone.
    std::string out = "x";
    percent_encode_byte(out, c.byte);
    EXPECT_EQ(out, std::string("x") + c.out) << int(c.byte);
  }
}

TEST(TextBytes, HexByteAtReadsTwoCharacters) {
  struct Case { const char* text; std::size_t at; std::uint8_t byte; };
  // Too few characters, non-hex digits and positions past the end give 0. The last two cases cut a
  // two-byte character at its start or end. The literal is split after \x96 because the digits 12
  // would otherwise extend the escape.
  const Case cases[] = {{"1A2B3C", 2, 0x2B}, {"1A2B3C", 0, 0x1A}, {"1a2b3c", 4, 0x3C}, {"1A2B3C", 5, 0},
                        {"ZZ", 0, 0},        {"+F00", 0, 0x0F},  {"1A", 7, 0},        {"\xD0\x96" "12", 1, 0},
                        {"12\xD0\x96", 1, 0}};
  for (const Case& c : cases) EXPECT_EQ(hex_byte_at(c.text, c.at), c.byte) << c.text << " at " << c.at;
}

}  // namespace
}  // namespace tarvel::desktop::widgets
