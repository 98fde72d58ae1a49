/*
 * Sends one frame as a whole WebSocket message on either link type and reports only whether that
 * succeeded.
 */
#include "realtime_beast.hpp"

namespace tarvel::client {

namespace asio = boost::asio;
using utils::tasks::Task;

namespace {

template <class Ws>
Task<bool> write_message(Ws& ws, const WsFrame& frame) {
  boost::system::error_code ec;
  // The stream keeps this setting between messages, so it is set before each write.
  ws.binary(frame.binary);
  co_await ws.async_write(asio::buffer(frame.data), asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

}  // namespace

Task<bool> PlainWsLink::write(const WsFrame& frame) { return write_message(ws, frame); }
Task<bool> TlsWsLink::write(const WsFrame& frame) { return write_message(ws, frame); }

}  // namespace tarvel::client
