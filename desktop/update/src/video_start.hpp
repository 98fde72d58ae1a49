#pragma once
// A video started for the user: when its sound cannot play (no output device) the board's
// notice says so once, at the start; the picture plays on.

#include <cstdint>
#include <vector>

namespace tarvel::desktop {

void play_video_telling_the_user(std::uint64_t element, const std::vector<std::uint8_t>& bytes, float duration);

}  // namespace tarvel::desktop
