#pragma once
// Encoded pictures (PNG, JPEG, GIF's first frame, BMP, TGA, PSD, PNM) decoded to RGBA8.

#include <optional>
#include <string_view>

#include "tarvel/ui/render/draw_list.hpp"

namespace tarvel::desktop::widgets {

// None for bytes that are no picture, or one of more than `max_pixels` pixels (refused from
// its header, before decoding).
std::optional<ui::ImageData> decode_rgba(std::string_view bytes, std::uint64_t max_pixels = 40'000'000);

}  // namespace tarvel::desktop::widgets
