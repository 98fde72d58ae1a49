#pragma once
// Keeps one board's realtime link alive: owns the link state across connections, loads the
// commits a previous run left unacknowledged, and runs realtime_session again and again, a
// fixed pause apart, until a session stops the link or the runtime is dropped.
#include <chrono>
#include <functional>

#include "tarvel/client/api_client.hpp"
#include "tarvel/client/realtime_session.hpp"

namespace tarvel::client {

// Fixed: no back-off, no jitter, no limit on attempts.
inline constexpr std::chrono::milliseconds kReconnectPause{2000};

struct RealtimeSupervisorOptions {
  RealtimeSocketOptions socket;
  ApiClientOptions api;
  // Waits out the pause between attempts; a steady timer when empty. Tests bring their own
  // clock here.
  std::function<utils::tasks::Task<void>(std::chrono::milliseconds)> wait;
};

// Ends after a session's Stop or when the REST client cannot be built; then the state and the
// channel ends go with it, so the board sees its inbound channels closed.
utils::tasks::Task<void> realtime_supervisor(utils::tasks::Runtime& runtime, RealtimeConfig config,
                                             RealtimeChannels channels,
                                             utils::tasks::Receiver<RealtimeOutgoing> outgoing,
                                             RealtimeSupervisorOptions options = {});

// The state a supervisor starts from: the config's sequence number and cursor, and in
// canonical mode the commits of the pending-commit file (ids not counted as sent).
RealtimeLinkState initial_link_state(const RealtimeConfig& config);

}  // namespace tarvel::client
