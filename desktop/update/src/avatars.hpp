#pragma once
// Downloads of other participants' avatar pictures: one at a time per address, and an address
// that failed waits before it is asked for again (doubling from 1 s to 5 min), so a broken
// address is not requested on every tick by every client.

#include <optional>
#include <string>

#include "tarvel/desktop/update/update.hpp"

namespace tarvel::desktop {

inline constexpr double kAvatarFirstRetryMs = 1000.0;
inline constexpr double kAvatarLongestRetryMs = 300000.0;

// The download of the address, unless its picture is here, it is being fetched or it failed
// too recently.
std::optional<AppTask> start_avatar_download(AppState& state, const std::string& url);

}  // namespace tarvel::desktop
