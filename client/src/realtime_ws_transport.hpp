#pragma once
// The byte stream under the board's WebSocket. Beast's websocket stream is a template on its
// next layer, and its handshake, read and write operations are the costliest code of the
// client: over a concrete stream each transport (TCP, TLS over TCP) compiled its own copy of
// all of them. Here the transport sits behind a virtual interface, so the websocket code is
// instantiated once (realtime_ws_link.cpp) and each transport compiles only its own
// connect and byte I/O (realtime_ws_plain.cpp, realtime_ws_tls.cpp).
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <cstddef>
#include <memory>
#include <utility>

#include "realtime_ws.hpp"

namespace tarvel::client {

// At most this many buffers of a write go out in one write_some; a short write is allowed,
// and a frame is a header and its payload.
inline constexpr std::size_t kWsWriteBuffers = 16;

// A gathered write: a buffer sequence that holds its buffers by value, so an operation may
// keep a copy.
struct WsWriteBuffers {
  std::array<boost::asio::const_buffer, kWsWriteBuffers> items{};
  std::size_t count = 0;
  using value_type = boost::asio::const_buffer;
  using const_iterator = const boost::asio::const_buffer*;
  const boost::asio::const_buffer* begin() const { return items.data(); }
  const boost::asio::const_buffer* end() const { return items.data() + count; }
};

// A transport's completion: Boost 1.81's any_completion_handler names an executor that Asio's
// post() cannot take, so a transport hands its stream's executor instead (the one the
// websocket's operations run on); cancellation still reaches the operation.
template <class Handler>
struct WsCompletion {
  Handler handler;
  boost::asio::any_io_executor executor;
  using executor_type = boost::asio::any_io_executor;
  executor_type get_executor() const noexcept { return executor; }
  using cancellation_slot_type = boost::asio::cancellation_slot;
  cancellation_slot_type get_cancellation_slot() const noexcept { return handler.get_cancellation_slot(); }
  template <class... Args>
  void operator()(Args&&... args) {
    std::move(handler)(std::forward<Args>(args)...);
  }
};

class WsTransport {
 public:
  using IoHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
  using TeardownHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
  virtual ~WsTransport() = default;
  virtual boost::asio::any_io_executor executor() = 0;
  virtual void read_some(boost::asio::mutable_buffer buffer, IoHandler handler) = 0;
  virtual void write_some(const WsWriteBuffers& buffers, IoHandler handler) = 0;
  // The WebSocket closing handshake is done; end the transport as the role does.
  virtual void teardown(boost::beast::role_type role, TeardownHandler handler) = 0;
  // Closes the socket at once (a WebSocket time-out).
  virtual void close() = 0;
};

// The websocket's next layer: an AsyncStream over a WsTransport.
class WsByteStream {
 public:
  using executor_type = boost::asio::any_io_executor;
  explicit WsByteStream(std::unique_ptr<WsTransport> transport) : transport_(std::move(transport)) {}
  executor_type get_executor() noexcept { return transport_->executor(); }
  WsTransport& transport() { return *transport_; }

  // Reads into the first non-empty buffer only: read_some may read less than asked.
  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    boost::asio::mutable_buffer first;
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      first = *it;
      if (first.size() > 0) break;
    }
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](auto handler, WsTransport* transport, boost::asio::mutable_buffer buffer) {
          transport->read_some(buffer, std::move(handler));
        },
        token, transport_.get(), first);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    WsWriteBuffers gathered;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && gathered.count < kWsWriteBuffers; ++it) {
      const boost::asio::const_buffer buffer = *it;
      if (buffer.size() > 0) gathered.items[gathered.count++] = buffer;
    }
    return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [](auto handler, WsTransport* transport, const WsWriteBuffers& gathered) {
          transport->write_some(gathered, std::move(handler));
        },
        token, transport_.get(), gathered);
  }

 private:
  std::unique_ptr<WsTransport> transport_;
};

// Beast's customisation points, found by argument-dependent lookup.
inline void beast_close_socket(WsByteStream& stream) { stream.transport().close(); }

template <class Handler>
void async_teardown(boost::beast::role_type role, WsByteStream& stream, Handler&& handler) {
  stream.transport().teardown(role, std::forward<Handler>(handler));
}

// The WebSocket handshake over a connected transport (time-outs, the bearer header); the
// error is the session's failure text ("connect: …").
utils::tasks::Task<WsConnect> open_ws_link(std::unique_ptr<WsTransport> transport, const WsTarget& target,
                                           const std::optional<std::string>& token,
                                           const RealtimeSocketOptions& options);

}  // namespace tarvel::client
