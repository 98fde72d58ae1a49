/*
 * Opens a WebSocket over TLS. It loads the trusted certificates into a client context, takes a
 * connected TCP stream, runs the TLS handshake on it and hands the result to open_ws_link.
 * TlsTransport then carries the bytes for the websocket code. A failed step ends the coroutine
 * with an error text, except that an unloadable system store is only logged.
 */
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "log_target.hpp"
#include "realtime_ws_tcp.hpp"
#include "realtime_ws_transport.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::client {

namespace asio = boost::asio;
namespace beast = boost::beast;
using utils::tasks::Task;

namespace {

class TlsTransport final : public WsTransport {
 public:
  // The context is declared before the stream, so it is initialised first and *context is already
  // valid here. Swapping the two members would dereference an empty pointer.
  TlsTransport(beast::tcp_stream connected, std::unique_ptr<asio::ssl::context> tls)
      : context(std::move(tls)), stream(std::move(connected), *context) {}
  asio::any_io_executor executor() override { return stream.get_executor(); }
  void read_some(asio::mutable_buffer buffer, IoHandler handler) override {
    stream.async_read_some(buffer, WsCompletion<IoHandler>{std::move(handler), stream.get_executor()});
  }
  void write_some(const WsWriteBuffers& buffers, IoHandler handler) override {
    stream.async_write_some(buffers, WsCompletion<IoHandler>{std::move(handler), stream.get_executor()});
  }
  void teardown(beast::role_type role, TeardownHandler handler) override {
    beast::async_teardown(role, stream, WsCompletion<TeardownHandler>{std::move(handler), stream.get_executor()});
  }
  // Closes the TCP socket beneath TLS without a TLS shutdown, so nothing waits for the peer.
  void close() override { beast::get_lowest_layer(stream).close(); }

  // The context outlives the stream that refers to it.
  std::unique_ptr<asio::ssl::context> context;
  beast::ssl_stream<beast::tcp_stream> stream;
};

}  // namespace

Task<WsConnect> connect_tls(const WsTarget& target, const std::optional<std::string>& token,
                            const RealtimeSocketOptions& options) {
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
    // The extra file adds to the system store rather than replacing it.
    tls->load_verify_file(*options.ca_file, extra);
    if (extra) co_return std::unexpected("connect: trusted certificates " + *options.ca_file + ": " + extra.message());
  }
  // Set before TlsTransport creates its stream, because an SSL object takes its verify mode from
  // the context at creation.
  tls->set_verify_mode(asio::ssl::verify_peer);
  auto tcp = co_await connect_tcp(target, options);
  if (!tcp) co_return std::unexpected(std::move(tcp.error()));
  auto transport = std::make_unique<TlsTransport>(std::move(*tcp), std::move(tls));
  auto& stream = transport->stream;
  // A valid chain alone would be accepted for another host's certificate; this also ties the
  // certificate to target.host.
  stream.set_verify_callback(asio::ssl::host_name_verification(target.host));
  // The name goes out in the first handshake message, so it must be set before async_handshake.
  if (!SSL_set_tlsext_host_name(stream.native_handle(), target.host.c_str())) co_return std::unexpected("connect: SNI");
  // The TCP stream's handshake time-out covers the TLS handshake too.
  boost::system::error_code ec;
  co_await stream.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected("connect: " + ec.message());
  // Left in place, the deadline would also cut off the open WebSocket's later reads and writes.
  beast::get_lowest_layer(stream).expires_never();
  co_return co_await open_ws_link(std::move(transport), target, token, options);
}

}  // namespace tarvel::client
