#pragma once
// The board's WebSocket behind a small interface, so the session's logic compiles apart from
// Boost.Beast: its stream templates are the costliest code of the client, and each transport
// and direction lives in a file of its own (realtime_ws_*.cpp).
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "tarvel/client/realtime_protocol.hpp"
#include "tarvel/client/realtime_session.hpp"

namespace tarvel::client {

struct WsTarget {
  bool tls = false;
  std::string host;
  std::string port;
  std::string resource;  // path and query, as sent in the handshake
};

// One whole message, or the outcome that ended the link. The bytes stay valid until the next
// read.
struct WsRead {
  std::optional<SessionOutcome> end;
  bool binary = false;
  std::span<const std::uint8_t> bytes;
};

class WsLink {
 public:
  virtual ~WsLink() = default;
  virtual utils::tasks::Task<WsRead> read() = 0;
  // False: the frame could not be written and the link is gone.
  virtual utils::tasks::Task<bool> write(const WsFrame& frame) = 0;
};

using WsConnect = std::expected<std::unique_ptr<WsLink>, std::string>;

// Resolve, connect and complete the WebSocket handshake (over TLS for connect_tls); the error
// is the session's failure text ("connect: …").
utils::tasks::Task<WsConnect> connect_plain(const WsTarget& target, const std::optional<std::string>& token,
                                            const RealtimeSocketOptions& options);
utils::tasks::Task<WsConnect> connect_tls(const WsTarget& target, const std::optional<std::string>& token,
                                          const RealtimeSocketOptions& options);

// The REST catch-up after (re)connecting: events after the last seen sequence number, then
// (canonical mode) document updates after the cursor. An outcome ends the session.
utils::tasks::Task<std::optional<SessionOutcome>> catch_up(utils::tasks::Runtime& runtime, const RealtimeConfig& config,
                                                           const ApiClient& client, RealtimeLinkState& state,
                                                           RealtimeSink& sink);

}  // namespace tarvel::client
