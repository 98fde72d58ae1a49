#pragma once
// The collaboration items that the board frame takes out of other clients'
// presence messages for the application to apply on its next tick.

#include <vector>

#include <nlohmann/json.hpp>

namespace tarvel::desktop::board {

// Each a main-thread queue of the values as they arrived ("timer", "voting",
// "mediaPlayback" of a presence payload), taken whole by the tick.
std::vector<nlohmann::json>& board_timer_updates_tls();
std::vector<nlohmann::json>& board_voting_updates_tls();
std::vector<nlohmann::json>& board_media_playback_updates_tls();

}  // namespace tarvel::desktop::board
