#pragma once
// The messages of a board's realtime WebSocket: what incoming frames do to the link state and
// what they hand to the board, and how the board's outgoing commits and previews are framed.
// Pure: the session does the socket work and feeds frames in one at a time.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/client/realtime_types.hpp"

namespace tarvel::client {

// Where handlers put what the board must learn. Only a closed event channel matters.
class RealtimeSink {
 public:
  virtual ~RealtimeSink() = default;
  virtual bool event(RealtimeEvent event) = 0;  // false: the board has gone
  virtual void presence(PresenceEvent event) = 0;
  virtual void participants(std::vector<BoardParticipant> users) = 0;
};

// One WebSocket data frame: text, or the raw bytes of a binary frame.
struct WsFrame {
  bool binary = false;
  std::string data;
  friend bool operator==(const WsFrame&, const WsFrame&) = default;
};

// A "seq" member: absent, not an integer or outside the signed 64-bit range counts as 0.
std::int64_t message_seq(const nlohmann::json& message);
// The "client_event_id" text of a message, else the one inside its "payload".
std::optional<std::string> message_client_event_id(const nlohmann::json& message);

// The frame of a commit message: commit_binary_frame's bytes of build_commit_message's
// message when there are any, else the message's JSON text.
WsFrame commit_frame(const PendingCommit& commit, std::string_view session_id);

// None: go on serving. Unknown or unreadable frames are ignored.
std::optional<SessionOutcome> handle_text_frame(const RealtimeConfig& config, RealtimeLinkState& state,
                                                std::string_view text, RealtimeSink& sink);
std::optional<SessionOutcome> handle_binary_frame(const RealtimeConfig& config, RealtimeLinkState& state,
                                                  std::span<const std::uint8_t> bytes, RealtimeSink& sink);

// What to write for one element of the board's queue; `end` set means no frame and the
// session ends (a commit that could not be kept).
struct OutgoingStep {
  std::optional<WsFrame> frame;
  std::optional<SessionOutcome> end;
};
OutgoingStep handle_outgoing(const RealtimeConfig& config, RealtimeLinkState& state, RealtimeOutgoing outgoing,
                             RealtimeSink& sink);

// Saves the pending list in canonical mode; event mode leaves the file alone. Without a file
// path only an empty list is kept, so a commit cannot be. A failure is logged and returned
// with the file and the error; the file then keeps an older list until a later change
// rewrites it.
std::expected<void, std::string> keep_pending(const RealtimeConfig& config, const RealtimeLinkState& state);

}  // namespace tarvel::client
