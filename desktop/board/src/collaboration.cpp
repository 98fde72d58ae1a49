#include "tarvel/desktop/board/collaboration.hpp"

namespace tarvel::desktop::board {

std::vector<nlohmann::json>& board_timer_updates_tls() {
  thread_local std::vector<nlohmann::json> queue;
  return queue;
}

std::vector<nlohmann::json>& board_voting_updates_tls() {
  thread_local std::vector<nlohmann::json> queue;
  return queue;
}

std::vector<nlohmann::json>& board_media_playback_updates_tls() {
  thread_local std::vector<nlohmann::json> queue;
  return queue;
}

}  // namespace tarvel::desktop::board
