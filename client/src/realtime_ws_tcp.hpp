#pragma once
// The TCP connection both transports start from (realtime_ws_plain.cpp).
#include <boost/beast/core/tcp_stream.hpp>

#include <expected>
#include <string>

#include "realtime_ws.hpp"

namespace tarvel::client {

// Resolved, connected, small frames not held back for the peer's delayed ack. The stream
// still expires after the handshake time-out: the caller ends that once its own handshake is
// done. The error is the session's failure text ("connect: …").
utils::tasks::Task<std::expected<boost::beast::tcp_stream, std::string>> connect_tcp(const WsTarget& target,
                                                                                   const RealtimeSocketOptions& options);

}  // namespace tarvel::client
