#pragma once
// Presence and follow state of the main thread: the other participants'
// pointers, the remote-cursor list drawn over the board, this client's follow
// and presenting state, and the presence payloads waiting to be sent.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/core/camera.hpp"
#include "tarvel/desktop/board/board.hpp"

namespace tarvel::desktop::board {

struct RemotePresenceEntry {
  std::string display_name;
  double last_seen_ms = 0.0;
  float x = 0.0f;  // world units
  float y = 0.0f;
  std::array<std::uint8_t, 3> color{};
};

// An entry as the remote-cursor overlay draws it: its name and colour, its world position in
// screen pixels of the board area through the camera.
RemoteCursorItem remote_cursor_screen_item(const RemotePresenceEntry& entry, const core::Camera& camera);

// One of eight colours, picked by the user id's h = h × 31 + byte hash.
std::array<std::uint8_t, 3> participant_color(std::string_view user_id);

struct LastSentView {
  float x = 0.0f, y = 0.0f, zoom = 1.0f;
  double sent_ms = 0.0;
};

struct FollowState {
  std::string board_owner_id;
  std::optional<std::string> followed_user;
  std::optional<std::string> presenter;
  std::set<std::string> followers;
  bool following_presenter = false;  // the follow target was set by a presentation
  bool presenting = false;
  std::optional<LastSentView> last_sent_view;
};

// Participant id → entry; emptied when another board becomes active.
std::unordered_map<std::string, RemotePresenceEntry>& remote_presence_tls();
std::vector<RemoteCursorItem>& remote_cursors_tls();
FollowState& follow_state_tls();
// The signed-in user's participant id, set by the application from the profile; empty until then.
std::string& own_participant_id_tls();
// Presence payloads queued by the frame step and the input bridge, sent by the next frame.
std::vector<nlohmann::json>& outgoing_presence_tls();

// For a new board: its owner id; followed user and presenter cleared; followers,
// the presenting flag and the last sent view reset.
void reset_follow_state(std::string board_owner_id);

// Presence entries last seen this long ago or longer are dropped.
inline constexpr double kPresenceExpiryMs = 15000.0;
// A follow view goes out at most this often, and only for a change above the thresholds.
inline constexpr double kFollowViewIntervalMs = 50.0;
inline constexpr float kFollowViewMoveThreshold = 0.01f;
inline constexpr float kFollowViewZoomThreshold = 0.0001f;

}  // namespace tarvel::desktop::board
