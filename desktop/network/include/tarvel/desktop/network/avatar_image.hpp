#pragma once
// Downloaded avatar pictures as the round 72 × 72 images the dashboard and the participants
// list show.

#include <cstdint>
#include <optional>
#include <string_view>

#include "tarvel/desktop/state/records.hpp"

namespace tarvel::desktop {

inline constexpr std::uint32_t kAvatarSide = 72;
inline constexpr std::uint32_t kMaxAvatarSide = 4096;

// The centre square of the picture, resized to 72 × 72 and masked round (straight RGBA);
// none for bytes that are no picture or one with a side over kMaxAvatarSide. Pictures come
// from other users: the area is bounded from the header, before decoding.
std::optional<RgbaImage> decode_avatar_image(std::string_view bytes);

}  // namespace tarvel::desktop
