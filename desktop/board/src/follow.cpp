/*
 * Holds the presence and follow state of the current thread and picks a colour for each
 * participant. The accessors return references to thread-local values, so code that shares them
 * must run on one thread. Resetting touches the follow state alone: remote presence, cursors, the
 * own id and the outgoing queue stay as they are.
 */
#include "tarvel/desktop/board/follow.hpp"

namespace tarvel::desktop::board {

std::array<std::uint8_t, 3> participant_color(std::string_view user_id) {
  static constexpr std::array<std::array<std::uint8_t, 3>, 8> kPalette{{{0xE0, 0x31, 0x31},
                                                                        {0x1F, 0x6F, 0xEB},
                                                                        {0x2F, 0x9E, 0x44},
                                                                        {0xF0, 0x8C, 0x00},
                                                                        {0x9C, 0x36, 0xB5},
                                                                        {0x0C, 0x85, 0x99},
                                                                        {0xE6, 0x49, 0x80},
                                                                        {0x66, 0x57, 0xF2}}};
  // Unsigned arithmetic wraps on long ids, which is well defined, so an id gives the same colour
  // on every machine. An empty id gives entry 0.
  std::uint32_t h = 0;
  for (unsigned char b : user_id) h = h * 31u + b;
  // The mask works as a remainder only because the palette has eight entries: "a" is 97, and 97 &
  // 7 is 1, the second colour.
  return kPalette[h & 7u];
}

std::unordered_map<std::string, RemotePresenceEntry>& remote_presence_tls() {
  thread_local std::unordered_map<std::string, RemotePresenceEntry> map;
  return map;
}

std::vector<RemoteCursorItem>& remote_cursors_tls() {
  thread_local std::vector<RemoteCursorItem> list;
  return list;
}

FollowState& follow_state_tls() {
  thread_local FollowState state;
  return state;
}

std::string& own_participant_id_tls() {
  thread_local std::string id;
  return id;
}

std::vector<nlohmann::json>& outgoing_presence_tls() {
  thread_local std::vector<nlohmann::json> queue;
  return queue;
}

void reset_follow_state(std::string board_owner_id) {
  follow_state_tls() = FollowState{};
  follow_state_tls().board_owner_id = std::move(board_owner_id);
}

}  // namespace tarvel::desktop::board
