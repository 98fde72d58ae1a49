/*
 * Turns encoded picture bytes into a round avatar of fixed size: decode, crop the centre square,
 * scale, then fade the alpha outside the circle.
 */
#include "tarvel/desktop/network/avatar_image.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "tarvel/ui/picture_ops.hpp"

namespace tarvel::desktop {

std::optional<RgbaImage> decode_avatar_image(std::string_view bytes) {
  std::optional<ui::ImageData> decoded = ui::decode_picture(bytes, std::uint64_t(kMaxAvatarSide) * kMaxAvatarSide);
  // The pixel limit alone would pass a long thin picture, so each side is checked too.
  if (!decoded || decoded->width > kMaxAvatarSide || decoded->height > kMaxAvatarSide) return std::nullopt;
  const std::uint32_t s = std::min(decoded->width, decoded->height);
  // A 100x60 picture keeps a 60x60 square starting at x = 20, y = 0.
  ui::ImageData square = ui::crop(*decoded, (decoded->width - s) / 2, (decoded->height - s) / 2, s, s);
  if (s != kAvatarSide) square = ui::resize_triangle(square, kAvatarSide, kAvatarSide);
  RgbaImage out{kAvatarSide, kAvatarSide, std::move(square.pixels)};
  // Round: full inside a radius of 36, a one-pixel soft rim, clear outside.
  constexpr float kRadius = kAvatarSide / 2.0f;
  for (std::uint32_t y = 0; y < kAvatarSide; ++y)
    for (std::uint32_t x = 0; x < kAvatarSide; ++x) {
      // Measured from the pixel's centre, hence the half.
      const float dx = float(x) + 0.5f - kRadius, dy = float(y) + 0.5f - kRadius;
      const float coverage = std::clamp(kRadius - std::sqrt(dx * dx + dy * dy), 0.0f, 1.0f);
      std::uint8_t& alpha = out.pixels[(std::size_t(y) * kAvatarSide + x) * 4 + 3];
      // Multiplying keeps transparency the picture already had.
      alpha = static_cast<std::uint8_t>(std::clamp(float(alpha) * coverage, 0.0f, 255.0f));
    }
  return out;
}

}  // namespace tarvel::desktop
