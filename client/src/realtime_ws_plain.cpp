#include "realtime_beast.hpp"

namespace tarvel::client {

namespace asio = boost::asio;
using utils::tasks::Task;

PlainWsLink::PlainWsLink(asio::any_io_executor executor) : ws(std::move(executor)) {}
PlainWsLink::~PlainWsLink() = default;

Task<std::expected<asio::ip::tcp::resolver::results_type, std::string>> resolve_target(const WsTarget& target) {
  asio::ip::tcp::resolver resolver(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  auto endpoints = co_await resolver.async_resolve(target.host, target.port, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected("connect: " + ec.message());
  co_return endpoints;
}

Task<WsConnect> connect_plain(const WsTarget& target, const std::optional<std::string>& token,
                              const RealtimeSocketOptions& options) {
  auto endpoints = co_await resolve_target(target);
  if (!endpoints) co_return std::unexpected(std::move(endpoints.error()));
  auto link = std::make_unique<PlainWsLink>(co_await asio::this_coro::executor);
  auto& tcp = beast::get_lowest_layer(link->ws);
  boost::system::error_code ec;
  tcp.expires_after(options.handshake_timeout);
  co_await tcp.async_connect(*endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected("connect: " + ec.message());
  // A commit goes out at once: Nagle would hold a frame's tail for the service's delayed ack.
  tcp.socket().set_option(asio::ip::tcp::no_delay(true), ec);
  if (ec) co_return std::unexpected("connect: " + ec.message());
  tcp.expires_never();
  if (auto shook = co_await ws_handshake(link->ws, target, token, options); !shook) {
    co_return std::unexpected(std::move(shook.error()));
  }
  co_return WsConnect(std::move(link));
}

}  // namespace tarvel::client
