#pragma once
// One life of a board's realtime link: connect the WebSocket, catch up over REST, send the
// unacknowledged commits again, then serve frames and the board's queue until the link ends.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/client/api_client.hpp"
#include "tarvel/client/realtime_types.hpp"
#include "tarvel/utils/tasks/channel.hpp"
#include "tarvel/utils/tasks/runtime.hpp"

namespace tarvel::client {

struct RealtimeChannels {
  utils::tasks::Sender<RealtimeEvent> events;
  utils::tasks::Sender<PresenceEvent> presence;
  utils::tasks::Sender<std::vector<BoardParticipant>> participants;
};

struct RealtimeSocketOptions {
  // Silence after which a ping is sent, and after as long again the link counts as lost:
  // a half-open connection would otherwise wait forever.
  std::chrono::milliseconds idle_timeout{30'000};
  std::chrono::milliseconds handshake_timeout{10'000};
  std::optional<std::string> ca_file;  // extra trusted certificates for "wss" (a test CA)
};

// The board's WebSocket URL under the API base: "https://" becomes "wss://", "http://" becomes
// "ws://", any other base is kept as it is; the base's own path stays in front of "/boards/".
std::string realtime_ws_url(std::string_view api_base, std::string_view board_id, std::string_view session_id,
                            std::string_view display_name, bool canonical);

// Borrows everything; owns only its connection. REST calls run on the runtime's blocking pool.
utils::tasks::Task<SessionOutcome> realtime_session(utils::tasks::Runtime& runtime, const RealtimeConfig& config,
                                                    const ApiClient& client, RealtimeLinkState& state,
                                                    const RealtimeChannels& channels,
                                                    utils::tasks::Receiver<RealtimeOutgoing>& outgoing,
                                                    const RealtimeSocketOptions& options = {});

}  // namespace tarvel::client
