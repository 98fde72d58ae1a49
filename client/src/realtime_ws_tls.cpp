#include "realtime_beast.hpp"
#include "tarvel/utils/log.hpp"
#include "log_target.hpp"

namespace tarvel::client {

namespace asio = boost::asio;
using utils::tasks::Task;

TlsWsLink::TlsWsLink(asio::any_io_executor executor, std::unique_ptr<asio::ssl::context> tls)
    : context(std::move(tls)), ws(std::move(executor), *context) {}
TlsWsLink::~TlsWsLink() = default;

Task<WsConnect> connect_tls(const WsTarget& target, const std::optional<std::string>& token,
                            const RealtimeSocketOptions& options) {
  auto endpoints = co_await resolve_target(target);
  if (!endpoints) co_return std::unexpected(std::move(endpoints.error()));
  auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  // Without the system's store only the extra file can vouch for the service; without that
  // file nothing can: the session fails with the reason rather than a bare verify error.
  boost::system::error_code system_store;
  tls->set_default_verify_paths(system_store);
  if (system_store) {
    utils::log(utils::LogLevel::Warn, kClientLogTarget, "realtime: system trust store not loaded: " + system_store.message());
  }
  if (options.ca_file) {
    boost::system::error_code extra;
    tls->load_verify_file(*options.ca_file, extra);
    if (extra) co_return std::unexpected("connect: trusted certificates " + *options.ca_file + ": " + extra.message());
  }
  tls->set_verify_mode(asio::ssl::verify_peer);
  auto link = std::make_unique<TlsWsLink>(co_await asio::this_coro::executor, std::move(tls));
  auto& stream = link->ws.next_layer();
  stream.set_verify_callback(asio::ssl::host_name_verification(target.host));
  if (!SSL_set_tlsext_host_name(stream.native_handle(), target.host.c_str())) co_return std::unexpected("connect: SNI");
  auto& tcp = beast::get_lowest_layer(link->ws);
  boost::system::error_code ec;
  tcp.expires_after(options.handshake_timeout);
  co_await tcp.async_connect(*endpoints, asio::redirect_error(asio::use_awaitable, ec));
  // As on the plain link: small frames are not held back for the peer's delayed ack.
  if (!ec) tcp.socket().set_option(asio::ip::tcp::no_delay(true), ec);
  if (!ec) co_await stream.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected("connect: " + ec.message());
  tcp.expires_never();
  if (auto shook = co_await tls_ws_handshake(link->ws, target, token, options); !shook) {
    co_return std::unexpected(std::move(shook.error()));
  }
  co_return WsConnect(std::move(link));
}

}  // namespace tarvel::client
