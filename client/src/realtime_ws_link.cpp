/*
 * Puts a WebSocket on top of a byte transport and offers it as reads and writes of whole messages.
 * open_ws_link sets timeouts and headers and completes the handshake before it returns the link,
 * so callers receive it open. Error codes become outcomes, false or an error text instead of
 * exceptions.
 */
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "realtime_ws_transport.hpp"

namespace tarvel::client {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using utils::tasks::Task;

namespace {

// Without permessage-deflate: the client never offers it, and its code is most of the stream.
using Ws = websocket::stream<WsByteStream, false>;

// One read and one write may be in progress together, which is how the session's two loops use it;
// two of the same kind may not overlap.
class BeastWsLink final : public WsLink {
 public:
  explicit BeastWsLink(std::unique_ptr<WsTransport> transport) : ws(std::move(transport)) {}

  Task<WsRead> read() override {
    // Cleared here and not after reading, since the returned span points into this buffer.
    buffer.consume(buffer.size());  // the previous message has been handled
    boost::system::error_code ec;
    co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    WsRead out;
    // An orderly close or end of stream is Disconnected, anything else Failed with its text. The
    // supervisor reconnects after both.
    if (ec == websocket::error::closed || ec == asio::error::eof) {
      out.end = SessionOutcome{SessionOutcome::Kind::Disconnected, {}};
    } else if (ec) {
      out.end = SessionOutcome{SessionOutcome::Kind::Failed, "ws read: " + ec.message()};
    } else {
      const auto data = buffer.cdata();
      out.binary = ws.got_binary();
      out.bytes = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data.data()), data.size());
    }
    co_return out;
  }

  Task<bool> write(const WsFrame& frame) override {
    boost::system::error_code ec;
    // The flag belongs to the stream and sticks, so it is set for each message.
    ws.binary(frame.binary);
    // The buffer only refers to frame.data, so the frame must live until the write completes;
    // awaiting the call directly ensures that, even for a temporary.
    co_await ws.async_write(asio::buffer(frame.data), asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }

  Ws ws;
  beast::flat_buffer buffer;
};

}  // namespace

Task<WsConnect> open_ws_link(std::unique_ptr<WsTransport> transport, const WsTarget& target,
                             const std::optional<std::string>& token, const RealtimeSocketOptions& options) {
  auto link = std::make_unique<BeastWsLink>(std::move(transport));
  auto& ws = link->ws;
  websocket::stream_base::timeout timeout;
  timeout.handshake_timeout = options.handshake_timeout;
  timeout.idle_timeout = options.idle_timeout;
  timeout.keep_alive_pings = true;
  ws.set_option(timeout);
  // Stored in the stream and run when the handshake request is built, so it is set beforehand and
  // holds its own copy of the token.
  ws.set_option(websocket::stream_base::decorator([token](websocket::request_type& req) {
    req.erase(beast::http::field::user_agent);
    if (token) req.set(beast::http::field::authorization, "Bearer " + *token);
  }));
  boost::system::error_code ec;
  co_await ws.async_handshake(target.host + ":" + target.port, target.resource, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected("connect: " + ec.message());
  co_return WsConnect(std::move(link));
}

}  // namespace tarvel::client
