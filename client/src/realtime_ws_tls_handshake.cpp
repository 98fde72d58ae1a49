/*
 * Forwards a TLS WebSocket stream to ws_handshake with the same arguments and returns its task for
 * the caller to await.
 */
#include "realtime_beast.hpp"

namespace tarvel::client {

utils::tasks::Task<std::expected<void, std::string>> tls_ws_handshake(TlsWs& ws, const WsTarget& target,
                                                                      const std::optional<std::string>& token,
                                                                      const RealtimeSocketOptions& options) {
  return ws_handshake(ws, target, token, options);
}

}  // namespace tarvel::client
