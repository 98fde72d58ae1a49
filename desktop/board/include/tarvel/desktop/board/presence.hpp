#pragma once
// Following, presenting and summoning, and what this client does with the other
// participants' presence payloads: camera moves for followed views and summons,
// the followers set, laser trails and the host's remote preview registry.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/client/realtime_types.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"

namespace tarvel::desktop::board {

// A copy of the signed-in user's display name.
std::string local_user_name();

// Puts one payload on the active board's outgoing queue; dropped without a board,
// session or queue, or when the queue is closed. Never call it with the registry borrowed.
void send_presence_json(nlohmann::json payload);

// Starts following; refused for an empty id, oneself, or a participant who follows us.
void set_follow_target(const std::string& participant_id, bool from_presentation);

struct BoardFollowState {
  std::optional<std::string> followed_user;
  std::optional<std::string> presenter;
  std::uint64_t follower_count = 0;
  bool presenting = false;
  friend bool operator==(const BoardFollowState&, const BoardFollowState&) = default;
};
// From the active board's snapshot; {none, none, 0, false} without one.
BoardFollowState board_follow_state();

// The application's follow actions.
void follow_participant(const std::string& participant_id);
void stop_following();
void resume_following_presenter();
void toggle_presenting();
// Sends the camera at once to one participant, or to everyone without a target; logs
// "summon skipped: no realtime connection" when the board has no realtime queue.
void summon_to_my_view(const std::optional<std::string>& target);
// Flies the camera to the participant's last pointer position; false when none is known.
bool go_to_participant(const std::string& participant_id);

// The received items of one frame, in arrival order. Runs inside the frame step: sends
// nothing itself, it queues on the outgoing presence queue.
void handle_presence_items(renderer::CanvasHost& host, std::vector<client::PresenceEvent> items, double now);

// The host's remote preview registry signature, kept as a resource of its world.
struct RemotePreviewSignature {
  std::string text;
};
// The registry signature: one "{id}:{mode}:t{}:h{}:o{}" per participant, sorted, joined by "|".
std::string remote_preview_signature(const renderer::CanvasHost& host);

}  // namespace tarvel::desktop::board
