#include "tarvel/picture/fitted_still.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/picture/decode.hpp"

namespace tarvel::picture {

std::expected<FittedStill, PictureRefusal> decode_still_fitted(std::span<const std::uint8_t> bytes,
                                                               PictureBudget& budget, std::uint32_t max_side,
                                                               double texels_per_pixel) {
  const auto size = picture_size(bytes);
  if (!size) {
    auto failed = decode_still(bytes);
    return std::unexpected(PictureRefusal{failed ? "picture size unreadable" : failed.error(), false});
  }
  const auto [width, height] = *size;
  if (std::uint64_t(width) * height * 4 > kMaxStillBytes)
    return std::unexpected(PictureRefusal{"picture of " + std::to_string(width) + "x" + std::to_string(height) +
                                          " exceeds the memory limit"});
  max_side = std::max<std::uint32_t>(max_side, 1);
  std::uint64_t most = std::uint64_t(width) * height;
  if (width > max_side || height > max_side) {
    // Wider than the device allows: held at most `max_side` on its longer side.
    const double f = double(max_side) / double(std::max(width, height));
    most = std::uint64_t(std::max(1.0, std::floor(width * f))) * std::uint64_t(std::max(1.0, std::floor(height * f)));
  }
  const std::uint64_t wanted = most;
  // What the budget holds now, less this load's own bytes in flight.
  const PictureCost room = budget.room();
  const double per_pixel = std::max(texels_per_pixel, 1.0);
  const std::uint64_t in_pixels = std::uint64_t(double(room.pixels) / per_pixel);
  const std::uint64_t free_bytes = room.bytes > bytes.size() ? room.bytes - bytes.size() : 0;
  // A pixel held costs its texels twice (the levels here, then their textures), and the decode's
  // copies (at most two of the picture's size) hold the rest.
  const double bytes_per_pixel = per_pixel * 8.0 + 8.0;
  const std::uint64_t in_bytes = std::uint64_t(double(free_bytes) / bytes_per_pixel);
  most = std::min({most, in_pixels, in_bytes});
  // The bytes the load holds at its peak for a copy of `m` pixels: a format decoded whole before
  // it is scaled needs its whole size too, so its copy is made smaller until all of it fits.
  const auto needed = [&](std::uint64_t m) {
    return bytes.size() + decode_peak_pixels(bytes, m) * 4 + std::uint64_t(double(m) * per_pixel * 8.0);
  };
  const std::uint64_t least = std::min<std::uint64_t>(kMinPicturePixels, wanted);
  const auto spent = [&] {
    budget.note_cut();
    return std::unexpected(
        PictureRefusal{"Picture budget spent: the board's pictures hold their most", true, needed(least)});
  };
  for (int i = 0; i < 16 && most >= least && needed(most) > room.bytes; ++i) most = most * 3 / 4;
  if (most < least) return spent();
  const std::uint64_t in_flight_bytes = needed(most);
  auto in_flight = budget.take({0, in_flight_bytes});
  if (!in_flight) return spent();
  auto image = decode_still_within(bytes, most);
  if (!image) return std::unexpected(PictureRefusal{std::move(image.error()), false});
  const bool reduced = most < wanted;
  if (reduced) budget.note_cut();
  return FittedStill{std::move(*image), width, height, reduced, std::move(in_flight), in_flight_bytes};
}

}  // namespace tarvel::picture
