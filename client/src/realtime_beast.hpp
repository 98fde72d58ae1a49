#pragma once
// The two Beast streams behind WsLink. Included only by the realtime_ws_*.cpp files: the
// stream's members are instantiated where each is used, so the connect, handshake, read and
// write code of both transports compile in separate units.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "realtime_ws.hpp"

namespace tarvel::client {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

class PlainWsLink final : public WsLink {
 public:
  explicit PlainWsLink(boost::asio::any_io_executor executor);
  ~PlainWsLink() override;                     // realtime_ws_plain.cpp
  utils::tasks::Task<WsRead> read() override;  // realtime_ws_read.cpp
  utils::tasks::Task<bool> write(const WsFrame& frame) override;  // realtime_ws_write.cpp
  PlainWs ws;
  beast::flat_buffer buffer;
};

class TlsWsLink final : public WsLink {
 public:
  TlsWsLink(boost::asio::any_io_executor executor, std::unique_ptr<boost::asio::ssl::context> tls);
  ~TlsWsLink() override;                       // realtime_ws_tls.cpp
  utils::tasks::Task<WsRead> read() override;  // realtime_ws_read.cpp
  utils::tasks::Task<bool> write(const WsFrame& frame) override;  // realtime_ws_write.cpp
  // The context outlives the stream that refers to it.
  std::unique_ptr<boost::asio::ssl::context> context;
  TlsWs ws;
  beast::flat_buffer buffer;
};

// Every endpoint of the target's host and port; the error is the failure text.
utils::tasks::Task<std::expected<boost::asio::ip::tcp::resolver::results_type, std::string>> resolve_target(
    const WsTarget& target);

// Time-outs, the bearer header and the handshake; the error is the failure text.
template <class Ws>
utils::tasks::Task<std::expected<void, std::string>> ws_handshake(Ws& ws, const WsTarget& target,
                                                                  const std::optional<std::string>& token,
                                                                  const RealtimeSocketOptions& options) {
  namespace asio = boost::asio;
  websocket::stream_base::timeout timeout;
  timeout.handshake_timeout = options.handshake_timeout;
  timeout.idle_timeout = options.idle_timeout;
  timeout.keep_alive_pings = true;
  ws.set_option(timeout);
  ws.set_option(websocket::stream_base::decorator([token](websocket::request_type& req) {
    req.erase(beast::http::field::user_agent);
    if (token) req.set(beast::http::field::authorization, "Bearer " + *token);
  }));
  boost::system::error_code ec;
  co_await ws.async_handshake(target.host + ":" + target.port, target.resource, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected("connect: " + ec.message());
  co_return std::expected<void, std::string>{};
}

// ws_handshake over TLS, compiled in a unit of its own (realtime_ws_tls_handshake.cpp).
utils::tasks::Task<std::expected<void, std::string>> tls_ws_handshake(TlsWs& ws, const WsTarget& target,
                                                                      const std::optional<std::string>& token,
                                                                      const RealtimeSocketOptions& options);

}  // namespace tarvel::client
