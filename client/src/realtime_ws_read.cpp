/*
 * Reads one whole WebSocket message into the link's buffer and reports it, or the reason the
 * session ended, as a WsRead for either link type.
 */
#include "realtime_beast.hpp"

namespace tarvel::client {

namespace asio = boost::asio;
using utils::tasks::Task;

namespace {

template <class Ws>
Task<WsRead> read_message(Ws& ws, beast::flat_buffer& buffer) {
  buffer.consume(buffer.size());  // the previous message has been handled
  boost::system::error_code ec;
  co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
  WsRead out;
  if (ec == websocket::error::closed || ec == asio::error::eof) {
    out.end = SessionOutcome{SessionOutcome::Kind::Disconnected, {}};
  } else if (ec) {
    out.end = SessionOutcome{SessionOutcome::Kind::Failed, "ws read: " + ec.message()};
  } else {
    const auto data = buffer.cdata();
    out.binary = ws.got_binary();
    // The span points into the link's buffer without copying, so it holds only until the next read
    // on that link consumes the buffer.
    out.bytes = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data.data()), data.size());
  }
  co_return out;
}

}  // namespace

Task<WsRead> PlainWsLink::read() { return read_message(ws, buffer); }
Task<WsRead> TlsWsLink::read() { return read_message(ws, buffer); }

}  // namespace tarvel::client
