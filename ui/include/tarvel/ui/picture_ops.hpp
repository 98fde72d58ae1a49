#pragma once
// Work on decoded pictures: the frames of an animated GIF with their
// delays, a crop, and a resize with a triangle (bilinear) filter. Decoding
// refuses a picture of more than `max_pixels` pixels before it decodes.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/ui/defaults.hpp"
#include "tarvel/ui/render/draw_list.hpp"

namespace tarvel::ui {

// One frame of an animation, composed onto the whole canvas, and how long
// the file says it shows (hundredths of a second as milliseconds; 0 when
// the file gives none).
struct AnimationFrame {
  std::shared_ptr<const ImageData> image;
  std::uint32_t delay_ms{0};
};

// Width and height from the header of a GIF, PNG, JPEG or BMP picture; none
// for another format or a broken header.
std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_dimensions(std::string_view bytes);

// The picture (its first frame) as RGBA8; none for bytes that are no GIF, PNG, JPEG or BMP
// picture, or one of more than `max_pixels` pixels (refused from its header, before decoding).
std::optional<ImageData> decode_picture(std::string_view bytes, std::uint64_t max_pixels = defaults::kMaxPicturePixels);

std::expected<std::vector<AnimationFrame>, std::string> decode_gif_frames(
    std::string_view bytes, std::uint64_t max_pixels = defaults::kMaxPicturePixels);

// The part of `image` at (x, y) of width × height, cut to the picture.
ImageData crop(const ImageData& image, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);

// `image` resampled to width × height with a triangle filter whose support
// widens with the reduction, each channel on its own.
ImageData resize_triangle(const ImageData& image, std::uint32_t width, std::uint32_t height);

} // namespace tarvel::ui
