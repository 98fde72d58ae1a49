/*
 * Supplies the transport without TLS and the TCP connect step. connect_plain gets a connected
 * socket from connect_tcp, wraps it in PlainTransport and leaves the handshake to open_ws_link.
 * The TCP deadline guards connecting only; after that the WebSocket's own timeouts apply.
 */
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "realtime_ws_tcp.hpp"
#include "realtime_ws_transport.hpp"

namespace tarvel::client {

namespace asio = boost::asio;
namespace beast = boost::beast;
using utils::tasks::Task;

namespace {

// Passes each operation to the underlying socket, past the deadline handling of tcp_stream. Every
// handler is paired with the stream's executor.
class PlainTransport final : public WsTransport {
 public:
  explicit PlainTransport(beast::tcp_stream connected) : stream(std::move(connected)) {}
  asio::any_io_executor executor() override { return stream.get_executor(); }
  void read_some(asio::mutable_buffer buffer, IoHandler handler) override {
    stream.socket().async_read_some(buffer, WsCompletion<IoHandler>{std::move(handler), stream.get_executor()});
  }
  void write_some(const WsWriteBuffers& buffers, IoHandler handler) override {
    stream.socket().async_write_some(buffers, WsCompletion<IoHandler>{std::move(handler), stream.get_executor()});
  }
  void teardown(beast::role_type role, TeardownHandler handler) override {
    beast::websocket::async_teardown(role, stream.socket(), WsCompletion<TeardownHandler>{std::move(handler), stream.get_executor()});
  }
  // Also cancels operations still waiting on the socket.
  void close() override { stream.close(); }

  beast::tcp_stream stream;
};

}  // namespace

Task<std::expected<beast::tcp_stream, std::string>> connect_tcp(const WsTarget& target,
                                                                const RealtimeSocketOptions& options) {
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  auto endpoints = co_await resolver.async_resolve(target.host, target.port, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected("connect: " + ec.message());
  beast::tcp_stream tcp(co_await asio::this_coro::executor);
  // Set after name resolution; one deadline covers the connect attempts together, not each address
  // separately.
  tcp.expires_after(options.handshake_timeout);
  // Tries the resolved addresses in turn until one accepts.
  co_await tcp.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected("connect: " + ec.message());
  // A commit goes out at once: Nagle would hold a frame's tail for the service's delayed ack.
  tcp.socket().set_option(asio::ip::tcp::no_delay(true), ec);
  if (ec) co_return std::unexpected("connect: " + ec.message());
  co_return tcp;
}

Task<WsConnect> connect_plain(const WsTarget& target, const std::optional<std::string>& token,
                              const RealtimeSocketOptions& options) {
  auto tcp = co_await connect_tcp(target, options);
  if (!tcp) co_return std::unexpected(std::move(tcp.error()));
  // The connect deadline is lifted before the stream is handed over, since a connection is meant
  // to last far longer than a handshake.
  tcp->expires_never();
  // The transport takes over the socket, and the link takes over the transport, so dropping the
  // link releases the connection.
  co_return co_await open_ws_link(std::make_unique<PlainTransport>(std::move(*tcp)), target, token, options);
}

}  // namespace tarvel::client
