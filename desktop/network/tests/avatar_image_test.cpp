// Avatar pictures: the centre square masked round at 72 × 72, and the size bound that refuses
// a huge picture before it is decoded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tarvel/desktop/network/avatar_image.hpp"
#include "tarvel/ui/render/offscreen.hpp"

namespace tarvel::desktop {
namespace {

// A PNG of w × h whose red channel is red(x); green 100, blue 50, opaque.
std::string avatar_png_bytes(std::uint32_t w, std::uint32_t h, std::uint8_t (*red)(std::uint32_t x)) {
  ui::Pixels p{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = p.rgba.data() + (std::size_t(y) * w + x) * 4;
      px[0] = red(x), px[1] = 100, px[2] = 50, px[3] = 255;
    }
  const auto path = std::filesystem::temp_directory_path() / ("tarvel-avatar-" + std::to_string(::getpid()) + ".png");
  EXPECT_TRUE(ui::write_png(p, path.string()).has_value());
  std::ifstream in(path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  std::filesystem::remove(path);
  return bytes;
}

TEST(AvatarImage, IsTheCentreSquareMaskedRound) {
  // Red only outside columns 50..249, which the crop leaves out.
  const std::string bytes =
      avatar_png_bytes(300, 200, [](std::uint32_t x) -> std::uint8_t { return x < 50 || x >= 250 ? 255 : 0; });
  const std::optional<RgbaImage> avatar = decode_avatar_image(bytes);
  ASSERT_TRUE(avatar);
  ASSERT_EQ(avatar->width, 72u);
  ASSERT_EQ(avatar->height, 72u);
  ASSERT_EQ(avatar->pixels.size(), 72u * 72u * 4u);
  auto at = [&](std::uint32_t x, std::uint32_t y) { return avatar->pixels.data() + (std::size_t(y) * 72 + x) * 4; };
  EXPECT_EQ(at(0, 0)[3], 0);
  EXPECT_EQ(at(36, 36)[3], 255);
  EXPECT_EQ(at(36, 36)[0], 0);
  EXPECT_EQ(at(1, 36)[0], 0);
  EXPECT_EQ(at(70, 36)[0], 0);
  EXPECT_GT(at(0, 36)[3], 0);  // the soft rim
  EXPECT_LT(at(0, 36)[3], 255);
}

TEST(AvatarImage, NoPictureAndSidesOver4096AreRefused) {
  const auto red = [](std::uint32_t) -> std::uint8_t { return 255; };
  EXPECT_FALSE(decode_avatar_image(""));
  EXPECT_FALSE(decode_avatar_image("not a picture"));
  EXPECT_FALSE(decode_avatar_image(avatar_png_bytes(4097, 1, red)));
  EXPECT_FALSE(decode_avatar_image(avatar_png_bytes(1, 4097, red)));
  EXPECT_TRUE(decode_avatar_image(avatar_png_bytes(4096, 2, red)));
  // A header claiming 60000 × 60000 over a few bytes is refused from the header alone.
  std::string huge = avatar_png_bytes(1, 1, red);
  huge[16] = huge[20] = 0, huge[17] = huge[21] = 0, huge[18] = huge[22] = char(0xEA), huge[19] = huge[23] = 0x60;
  EXPECT_FALSE(decode_avatar_image(huge));
}

}  // namespace
}  // namespace tarvel::desktop
