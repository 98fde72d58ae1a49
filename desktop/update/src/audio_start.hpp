#pragma once
// A sound started for the user: when it cannot play (no output device, a file that does not
// decode) the board's notice says so; the log alone is no answer to a press on play.

#include <cstdint>
#include <memory>
#include <vector>

namespace tarvel::desktop {

// Whether the sound plays.
bool start_audio_telling_the_user(std::uint64_t element, std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                                  float duration);

}  // namespace tarvel::desktop
