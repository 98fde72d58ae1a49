/*
 * Runs one connection from URL to outcome: parse and connect, catch up, resend pending commits,
 * then read and write side by side until one direction ends. The loops only move data between
 * link, channels and the protocol handlers, which decide what a message means and whether it ends
 * the session. The link state belongs to the caller and outlives the connection, so the next
 * session resumes from its positions and its pending list.
 */
#include "tarvel/client/realtime_session.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/url/parse.hpp>

#include <variant>

#include "realtime_ws.hpp"
#include "tarvel/client/records.hpp"

namespace tarvel::client {

namespace asio = boost::asio;
using utils::tasks::Task;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

SessionOutcome stop() { return {SessionOutcome::Kind::Stop, {}}; }
SessionOutcome disconnected() { return {SessionOutcome::Kind::Disconnected, {}}; }
SessionOutcome failed(std::string text) { return {SessionOutcome::Kind::Failed, std::move(text)}; }

// Forwards sink calls to the channels, which it only borrows. A failed event send is reported, and
// the handlers end the session on it; presence and participants may be lost without consequence.
struct ChannelSink : RealtimeSink {
  const RealtimeChannels& channels;
  explicit ChannelSink(const RealtimeChannels& c) : channels(c) {}
  bool event(RealtimeEvent e) override { return channels.events.send(std::move(e)).has_value(); }
  void presence(PresenceEvent e) override { (void)channels.presence.send(std::move(e)); }
  void participants(std::vector<BoardParticipant> users) override { (void)channels.participants.send(std::move(users)); }
};

// Splits the URL into what connecting needs. Without an explicit port, wss gives 443 and ws gives
// 80; path "/ws" with query "x=1" gives the resource "/ws?x=1".
std::expected<WsTarget, std::string> parse_target(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::unexpected(parsed.error().message());
  WsTarget t;
  const std::string scheme(parsed->scheme());
  if (scheme != "ws" && scheme != "wss") return std::unexpected("unsupported scheme \"" + scheme + "\"");
  t.tls = scheme == "wss";
  t.host = parsed->host_address();
  if (t.host.empty()) return std::unexpected(std::string("no host"));
  t.port = parsed->has_port() ? std::string(parsed->port()) : (t.tls ? "443" : "80");
  // The encoded form is kept: decoding would turn an escaped "/" or "?" in a board id back into a
  // separator.
  t.resource = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
  // Appended piece by piece: GCC 12 at -O3 sees an overlapping copy in "?" + std::string.
  if (parsed->has_query()) {
    const auto query = parsed->encoded_query();
    t.resource += '?';
    t.resource.append(query.data(), query.size());
  }
  return t;
}

// Refuses control characters except tab. A carriage return or line feed would end the header line
// early and turn the rest of the token into further headers.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if (c == '\r' || c == '\n' || c == 0 || (c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

Task<SessionOutcome> read_loop(WsLink& link, const RealtimeConfig& config, RealtimeLinkState& state, RealtimeSink& sink) {
  for (;;) {
    const WsRead read = co_await link.read();
    if (read.end) co_return *read.end;
    std::optional<SessionOutcome> end;
    if (read.binary) {
      end = handle_binary_frame(config, state, read.bytes, sink);
    } else {
      // The view points into the link's buffer. That holds because the handler finishes before the
      // next read reuses it.
      end = handle_text_frame(config, state,
                              std::string_view(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size()), sink);
    }
    if (end) co_return *end;
  }
}

// A closed outgoing channel means the client is done, hence Stop. A failed write is Disconnected,
// so the supervisor tries again, and a canonical commit caught by it is still in pending.
Task<SessionOutcome> write_loop(WsLink& link, const RealtimeConfig& config, RealtimeLinkState& state, RealtimeSink& sink,
                                utils::tasks::Receiver<RealtimeOutgoing>& outgoing) {
  for (;;) {
    auto next = co_await outgoing.recv();
    if (!next) co_return stop();
    auto step = handle_outgoing(config, state, std::move(*next), sink);
    if (step.end) co_return *step.end;
    if (step.frame && !co_await link.write(*step.frame)) co_return disconnected();
  }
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

  // Starts as an error that both branches overwrite.
  WsConnect connected = std::unexpected(std::string());
  if (target->tls) {
    connected = co_await connect_tls(*target, config.token, options);
  } else {
    connected = co_await connect_plain(*target, config.token, options);
  }
  if (!connected) co_return failed(std::move(connected.error()));
  // Only a reference: connected owns the link and has to live until both loops are over.
  WsLink& link = **connected;

  // Runs after the handshake, so commits made meanwhile wait on the socket instead of falling
  // between fetch and stream. Those that arrive both ways are dropped by their sequence number.
  if (auto end = co_await catch_up(runtime, config, client, state, sink)) co_return *end;
  // Older commits go out before write_loop takes new ones. Neither loop runs yet, so nothing
  // changes the list while a write is suspended.
  for (const auto& commit : state.pending) {
    if (!co_await link.write(commit_frame(commit, config.session_id))) co_return disconnected();
  }
  // Whichever ends first ends the session; the other is cancelled with the connection.
  auto ended = co_await (read_loop(link, config, state, sink) || write_loop(link, config, state, sink, outgoing));
  // Both alternatives are a SessionOutcome; this takes whichever loop finished.
  co_return std::visit([](auto& outcome) { return outcome; }, ended);
}

}  // namespace tarvel::client
