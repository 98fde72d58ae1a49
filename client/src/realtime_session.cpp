#include "tarvel/client/realtime_session.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include <span>
#include <variant>

#include "tarvel/client/catch_up.hpp"
#include "tarvel/client/events.hpp"
#include "tarvel/client/realtime_protocol.hpp"
#include "tarvel/utils/log.hpp"
#include "log_target.hpp"

namespace tarvel::client {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using utils::tasks::Task;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

SessionOutcome stop() { return {SessionOutcome::Kind::Stop, {}}; }
SessionOutcome disconnected() { return {SessionOutcome::Kind::Disconnected, {}}; }
SessionOutcome failed(std::string text) { return {SessionOutcome::Kind::Failed, std::move(text)}; }

struct ChannelSink : RealtimeSink {
  const RealtimeChannels& channels;
  explicit ChannelSink(const RealtimeChannels& c) : channels(c) {}
  bool event(RealtimeEvent e) override { return channels.events.send(std::move(e)).has_value(); }
  void presence(PresenceEvent e) override { (void)channels.presence.send(std::move(e)); }
  void participants(std::vector<BoardParticipant> users) override { (void)channels.participants.send(std::move(users)); }
};

struct Target {
  bool tls = false;
  std::string host;
  std::string port;
  std::string resource;
};

std::expected<Target, std::string> parse_target(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::unexpected(parsed.error().message());
  Target t;
  const std::string scheme(parsed->scheme());
  if (scheme != "ws" && scheme != "wss") return std::unexpected("unsupported scheme \"" + scheme + "\"");
  t.tls = scheme == "wss";
  t.host = parsed->host_address();
  if (t.host.empty()) return std::unexpected(std::string("no host"));
  t.port = parsed->has_port() ? std::string(parsed->port()) : (t.tls ? "443" : "80");
  t.resource = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
  if (parsed->has_query()) t.resource += "?" + std::string(parsed->encoded_query());
  return t;
}

bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c == '\r' || c == '\n' || c == 0 || (c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

template <class Ws>
Task<bool> write_frame(Ws& ws, const WsFrame& frame) {
  boost::system::error_code ec;
  ws.binary(frame.binary);
  co_await ws.async_write(asio::buffer(frame.data), asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec;
}

// The echo of a commit of this client. Event mode keeps no sent ids, so there the session id
// tells: our own commits are in the world already, and applying them again doubles them.
bool own_catch_up_event(const RealtimeConfig& config, RealtimeLinkState& state, const nlohmann::json& event) {
  auto id = message_client_event_id(event);
  if (id && state.sent_ids.erase(*id) > 0) return true;
  if (config.canonical) return false;
  auto session = event.find("session_id");
  return session != event.end() && session->is_string() && session->get_ref<const std::string&>() == config.session_id;
}

// The event and update catch-up after (re)connecting; an outcome ends the session.
Task<std::optional<SessionOutcome>> catch_up(utils::tasks::Runtime& runtime, const RealtimeConfig& config,
                                             const ApiClient& client, RealtimeLinkState& state, RealtimeSink& sink) {
  const std::int64_t since = state.last_seq;
  auto page = co_await runtime.spawn_blocking([&] { return fetch_board_events(client, config.board_id, since); });
  if (!page) {
    utils::log(utils::LogLevel::Warn, kClientLogTarget, "realtime catch-up failed: " + page.error());
  } else if (page->gap) {
    utils::log(utils::LogLevel::Warn, kClientLogTarget,
               "realtime: event gap after reconnect (events GC'd past seq=" + std::to_string(since) + ") — requesting resync");
    (void)sink.event(Resync{});
    co_return stop();
  } else {
    if (!page->events.empty()) {
      utils::log(utils::LogLevel::Info, kClientLogTarget,
                 "realtime catch-up: " + std::to_string(page->events.size()) + " events since seq=" + std::to_string(since));
      std::vector<nlohmann::json> foreign;
      for (auto& event : page->events) {
        if (own_catch_up_event(config, state, event)) continue;
        foreign.push_back(std::move(event));
      }
      // In canonical mode the document updates below carry every change.
      if (!config.canonical) {
        auto commands = commands_from_events(foreign);
        if (!commands.empty() && !sink.event(RemoteCommands{std::move(commands)})) co_return stop();
      }
    }
    state.last_seq = std::max(state.last_seq, page->max_seq);
  }
  if (!state.canonical) co_return std::nullopt;
  for (;;) {
    const CanonicalCursor cursor = *state.canonical;
    auto updates = co_await runtime.spawn_blocking(
        [&] { return fetch_yrs_updates(client, config.board_id, cursor.seq, cursor.base_generation); });
    if (!updates) {
      if (updates.error() == kRebootstrapRequired) {
        (void)sink.event(Resync{});
        co_return stop();
      }
      utils::log(utils::LogLevel::Warn, kClientLogTarget, "canonical realtime catch-up failed: " + updates.error());
      co_return std::nullopt;
    }
    for (auto& u : updates->updates) {
      if (!sink.event(RemoteUpdate{std::move(u.update_bytes), u.seq})) co_return stop();
    }
    // The service names the last sequence number it sent; the cursor never goes back.
    state.canonical->seq = std::max(state.canonical->seq, updates->next_event_seq);
    if (!updates->has_more || updates->updates.empty()) co_return std::nullopt;
  }
}

template <class Ws>
Task<SessionOutcome> read_loop(Ws& ws, const RealtimeConfig& config, RealtimeLinkState& state, RealtimeSink& sink) {
  beast::flat_buffer buffer;
  for (;;) {
    boost::system::error_code ec;
    co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == websocket::error::closed || ec == asio::error::eof) co_return disconnected();
    if (ec) co_return failed("ws read: " + ec.message());
    const auto data = buffer.cdata();
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(data.data()), data.size());
    std::optional<SessionOutcome> end;
    if (ws.got_binary()) {
      end = handle_binary_frame(config, state, bytes, sink);
    } else {
      end = handle_text_frame(config, state, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), sink);
    }
    buffer.consume(buffer.size());
    if (end) co_return *end;
  }
}

template <class Ws>
Task<SessionOutcome> write_loop(Ws& ws, const RealtimeConfig& config, RealtimeLinkState& state, RealtimeSink& sink,
                                utils::tasks::Receiver<RealtimeOutgoing>& outgoing) {
  for (;;) {
    auto next = co_await outgoing.recv();
    if (!next) co_return stop();
    auto step = handle_outgoing(config, state, std::move(*next), sink);
    if (step.end) co_return *step.end;
    if (step.frame && !co_await write_frame(ws, *step.frame)) co_return disconnected();
  }
}

template <class Ws>
Task<SessionOutcome> serve(Ws& ws, utils::tasks::Runtime& runtime, const RealtimeConfig& config, const ApiClient& client,
                           RealtimeLinkState& state, RealtimeSink& sink, utils::tasks::Receiver<RealtimeOutgoing>& outgoing,
                           const RealtimeSocketOptions& options, const Target& target) {
  websocket::stream_base::timeout timeout;
  timeout.handshake_timeout = options.handshake_timeout;
  timeout.idle_timeout = options.idle_timeout;
  timeout.keep_alive_pings = true;
  ws.set_option(timeout);
  const auto token = config.token;
  ws.set_option(websocket::stream_base::decorator([token](websocket::request_type& req) {
    req.erase(http::field::user_agent);
    if (token) req.set(http::field::authorization, "Bearer " + *token);
  }));
  boost::system::error_code ec;
  co_await ws.async_handshake(target.host + ":" + target.port, target.resource, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return failed("connect: " + ec.message());

  if (auto end = co_await catch_up(runtime, config, client, state, sink)) co_return *end;
  for (const auto& commit : state.pending) {
    if (!co_await write_frame(ws, message_frame(build_commit_message(commit, config.session_id)))) co_return disconnected();
  }
  // Whichever ends first ends the session; the other is cancelled with the connection.
  auto ended = co_await (read_loop(ws, config, state, sink) || write_loop(ws, config, state, sink, outgoing));
  co_return std::visit([](auto& outcome) { return outcome; }, ended);
}

}  // namespace

std::string realtime_ws_url(std::string_view api_base, std::string_view board_id, std::string_view session_id,
                            std::string_view display_name, bool canonical) {
  std::string url;
  if (api_base.starts_with("https://")) {
    url = "wss://" + std::string(api_base.substr(8));
  } else if (api_base.starts_with("http://")) {
    url = "ws://" + std::string(api_base.substr(7));
  } else {
    url = std::string(api_base);
  }
  url += "/boards/";
  // Ids are encoded too: a board id with "/", "?" or "#" must not move the request elsewhere.
  url += percent_encode_component(board_id);
  url += "/ws?session_id=";
  url += percent_encode_component(session_id);
  url += "&display_name=";
  url += percent_encode_component(display_name);
  if (canonical) url += "&yrs_v1=true&yrs_binary=true&yrs_authority=true";
  return url;
}

Task<SessionOutcome> realtime_session(utils::tasks::Runtime& runtime, const RealtimeConfig& config, const ApiClient& client,
                                      RealtimeLinkState& state, const RealtimeChannels& channels,
                                      utils::tasks::Receiver<RealtimeOutgoing>& outgoing, const RealtimeSocketOptions& options) {
  auto target = parse_target(config.ws_url);
  if (!target) co_return failed("ws request: " + target.error());
  if (config.token && !valid_header_value("Bearer " + *config.token)) co_return failed("invalid auth header");
  ChannelSink sink(channels);

  auto executor = co_await asio::this_coro::executor;
  asio::ip::tcp::resolver resolver(executor);
  boost::system::error_code ec;
  auto endpoints = co_await resolver.async_resolve(target->host, target->port, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return failed("connect: " + ec.message());

  if (!target->tls) {
    websocket::stream<beast::tcp_stream> ws(executor);
    beast::get_lowest_layer(ws).expires_after(options.handshake_timeout);
    co_await beast::get_lowest_layer(ws).async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return failed("connect: " + ec.message());
    beast::get_lowest_layer(ws).expires_never();
    co_return co_await serve(ws, runtime, config, client, state, sink, outgoing, options, *target);
  }
  asio::ssl::context tls(asio::ssl::context::tls_client);
  // Without the system's store only the extra file can vouch for the service; without that
  // file nothing can: the session fails with the reason rather than a bare verify error.
  boost::system::error_code system_store;
  tls.set_default_verify_paths(system_store);
  if (system_store) {
    utils::log(utils::LogLevel::Warn, kClientLogTarget, "realtime: system trust store not loaded: " + system_store.message());
  }
  if (options.ca_file) {
    boost::system::error_code extra;
    tls.load_verify_file(*options.ca_file, extra);
    if (extra) co_return failed("connect: trusted certificates " + *options.ca_file + ": " + extra.message());
  }
  tls.set_verify_mode(asio::ssl::verify_peer);
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(executor, tls);
  ws.next_layer().set_verify_callback(asio::ssl::host_name_verification(target->host));
  if (!SSL_set_tlsext_host_name(ws.next_layer().native_handle(), target->host.c_str())) co_return failed("connect: SNI");
  beast::get_lowest_layer(ws).expires_after(options.handshake_timeout);
  co_await beast::get_lowest_layer(ws).async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return failed("connect: " + ec.message());
  beast::get_lowest_layer(ws).expires_never();
  co_return co_await serve(ws, runtime, config, client, state, sink, outgoing, options, *target);
}

}  // namespace tarvel::client
