#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "link_harness.hpp"
#include "service_fixture.hpp"
#include "tarvel/client/realtime_session.hpp"

namespace tarvel::client {
namespace {

namespace tasks = utils::tasks;
using nlohmann::json;
using RealtimeSession = testing::Service;

using testing::eventually;

// One client's link: its channels, its state, the session running on the runtime.
struct Link {
  RealtimeConfig config;
  RealtimeLinkState state;
  std::pair<tasks::Sender<RealtimeEvent>, tasks::Receiver<RealtimeEvent>> events = tasks::unbounded_channel<RealtimeEvent>();
  std::pair<tasks::Sender<PresenceEvent>, tasks::Receiver<PresenceEvent>> presence = tasks::unbounded_channel<PresenceEvent>();
  std::pair<tasks::Sender<std::vector<BoardParticipant>>, tasks::Receiver<std::vector<BoardParticipant>>> users =
      tasks::unbounded_channel<std::vector<BoardParticipant>>();
  std::pair<tasks::Sender<RealtimeOutgoing>, tasks::Receiver<RealtimeOutgoing>> outgoing = tasks::unbounded_channel<RealtimeOutgoing>();
  // Holds the sending ends of the three channels above. Members are initialised in declaration
  // order, so this one must stay below them.
  RealtimeChannels channels{events.first, presence.first, users.first};
  // A promise is fulfilled once and hands out its future once, so a Link serves a single start()
  // and a single finish().
  std::promise<SessionOutcome> outcome;

  void start(tasks::Runtime& runtime, const ApiClient& api, RealtimeSocketOptions options = {}) {
    // The lambda captures nothing and gets everything as arguments: a coroutine keeps its
    // parameters in its frame, while captures would vanish with the temporary lambda at the end of
    // this statement.
    runtime.spawn([](tasks::Runtime& rt, const ApiClient& api, Link& self,
                     RealtimeSocketOptions options) -> tasks::Task<void> {
      self.outcome.set_value(
          co_await realtime_session(rt, self.config, api, self.state, self.channels, self.outgoing.second, options));
    }(runtime, api, *this, std::move(options)));
  }
  // Waits, bounded, for the next board event of the given kind; earlier ones are dropped.
  template <class T>
  std::optional<T> next_event() {
    std::optional<T> hit;
    (void)eventually([&] {
      while (auto e = events.second.try_recv()) {
        // An event of another kind has already left the channel here, so a test must ask for kinds
        // in the order they arrive.
        if (auto* h = std::get_if<T>(&*e)) {
          hit = *h;
          return true;
        }
      }
      return false;
    });
    return hit;
  }
  SessionOutcome finish() {
    // Closing the sender is the request to end; a connected session then finishes with a default
    // SessionOutcome.
    outgoing.first.close();
    auto f = outcome.get_future();
    // A session that hangs becomes a failed outcome with a text no test expects, so the wait
    // cannot block a test for good.
    if (f.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {SessionOutcome::Kind::Failed, "timed out"};
    return f.get();
  }
};

TEST_F(RealtimeSession, ACommitOfOneClientReachesTheOtherAndIsAcknowledged) {
  // An update made by the authority's own library, on a board nobody watches.
  service_.command({{"cmd", "edit"}, {"board", "src"}, {"key", "title"}, {"value", "x"}});
  const std::string update_b64 = service_.command({{"cmd", "base"}, {"board", "src"}}).at("update_b64");

  tasks::Runtime runtime;
  const ApiClient api = client();
  Link a, b;
  // The process id keeps test processes that run at the same time out of each other's files.
  const auto pending_dir = std::filesystem::temp_directory_path() / ("rt_session_" + std::to_string(::getpid()));
  for (auto* link : {&a, &b}) {
    link->config.ws_url = "ws://127.0.0.1:" + std::to_string(service_.port()) + "/boards/b1/ws";
    link->config.board_id = "b1";
    link->config.token = "test-token";
    link->config.canonical = CanonicalCursor{0, 1};
    link->config.pending_path = pending_dir / (link == &a ? "a.json" : "b.json");
    link->state.canonical = link->config.canonical;
  }
  a.config.session_id = "sa";
  b.config.session_id = "sb";
  b.start(runtime, api);
  a.start(runtime, api);
  // Both sockets must be open before the commit, so that b is already listening when the update
  // goes out.
  ASSERT_TRUE(eventually([&] { return service_.command({{"cmd", "ws_stats"}, {"board", "b1"}}).at("sockets") == 2; }));

  // In order: encoding, protocol version 1, schema version 1, base generation 1, observed sequence
  // 0, writer 7 and the update. Nothing has been observed yet, so the resulting update gets
  // sequence 1.
  ClientYrsEnvelope envelope{"yrs-v1", 1, 1, 1, 0, 7, update_b64};
  ASSERT_TRUE(a.outgoing.first.send(RealtimeOutgoing::Commit{{"world_commit", json::object(), std::nullopt, envelope}}));
  auto update = b.next_event<RemoteUpdate>();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->seq, 1);
  EXPECT_FALSE(update->update.empty());
  ASSERT_TRUE(a.next_event<RemoteUpdate>());  // the authority's update comes back to the sender too

  // The ack and the echo follow the update on the same socket, and a marker follows them:
  // once the marker is in, both were handled.
  service_.command({{"cmd", "ws_send"}, {"board", "b1"}, {"text", R"({"type":"id_ordinal","ordinal":42})"}});
  for (auto* link : {&a, &b}) {
    // The ordinal the service gives each connection may come first.
    auto marker = link->next_event<IdOrdinal>();
    while (marker && marker->ordinal != 42u) marker = link->next_event<IdOrdinal>();
    ASSERT_TRUE(marker);
  }
  EXPECT_EQ(a.finish(), SessionOutcome{});
  EXPECT_EQ(b.finish(), SessionOutcome{});
  // The commit was queued without a client event id. An entry left in either container would mean
  // that the ack was not matched to it.
  EXPECT_TRUE(a.state.pending.empty());
  EXPECT_TRUE(a.state.sent_ids.empty());
  EXPECT_EQ(a.state.last_seq, 1);
  // b sent no commit of its own, yet must end on the same sequence number as a.
  EXPECT_EQ(b.state.canonical->seq, 1);
  const auto stats = service_.command({{"cmd", "ws_stats"}, {"board", "b1"}});
  EXPECT_EQ(stats.at("commits").size(), 1u);
  for (const auto& r : requests_to("/boards/b1/ws")) {
    EXPECT_FALSE(r.at("headers").contains("user-agent"));
    EXPECT_EQ(r.at("headers").at("authorization"), "Bearer test-token");
  }
  std::filesystem::remove_all(pending_dir);
}

TEST_F(RealtimeSession, ConnectionFailuresAreReported) {
  tasks::Runtime runtime;
  const ApiClient api = client();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1/x", "ws request: "},
      {"ws://127.0.0.1:" + std::to_string(service_.port()) + "/nowhere", "connect: "},
  };
  // The Link is made anew for each case because its promise is used up by one session. The first
  // URL fails on its scheme, the second on a path the listening service does not have.
  for (const auto& [url, prefix] : cases) {
    Link link;
    link.config.ws_url = url;
    link.config.token = "test-token";
    link.start(runtime, api);
    // The outgoing channel may be closed before the connection attempt is over; the failure must
    // still be reported instead of an orderly end.
    const auto outcome = link.finish();
    EXPECT_EQ(outcome.kind, SessionOutcome::Kind::Failed) << url;
    EXPECT_EQ(outcome.error.substr(0, prefix.size()), prefix) << url << ": " << outcome.error;
  }
  Link bad_token;
  bad_token.config.ws_url = "ws://127.0.0.1:1/";
  // A line break cannot stand in a header value. A session that tried to connect first would
  // report an error with the connect prefix instead.
  bad_token.config.token = "a\nb";
  bad_token.start(runtime, api);
  EXPECT_EQ(bad_token.finish(), (SessionOutcome{SessionOutcome::Kind::Failed, "invalid auth header"}));
}

TEST(RealtimeSessionOverTls, AnUnreadableTrustFileIsTheReasonTheConnectionFails) {
  test::ServiceStandIn service(test::ServiceStandIn::Options{.tls = true});
  service.command({{"cmd", "board"}, {"id", "b1"}});
  tasks::Runtime runtime;
  const ApiClient api = new_api_client(service.base_url(), "test-token").value();
  const std::string missing = "/nonexistent/tarvel-ca.pem";
  Link link;
  link.config.ws_url = "wss://127.0.0.1:" + std::to_string(service.port()) + "/boards/b1/ws";
  link.config.token = "test-token";
  RealtimeSocketOptions options;
  options.ca_file = missing;
  link.start(runtime, api, options);
  const auto outcome = link.finish();
  EXPECT_EQ(outcome.kind, SessionOutcome::Kind::Failed);
  // The path in the message tells the user which file to look at; the text after it is the cause
  // and is not compared.
  EXPECT_TRUE(outcome.error.starts_with("connect: trusted certificates " + missing + ": ")) << outcome.error;

  // The readable file is trusted.
  Link trusted;
  trusted.config = link.config;
  options.ca_file = test::ServiceStandIn::ca_file();
  trusted.start(runtime, api, options);
  // An open socket on the service's side shows that the TLS handshake and the upgrade succeeded
  // before finish() closes the link.
  ASSERT_TRUE(eventually([&] { return service.command({{"cmd", "ws_stats"}, {"board", "b1"}}).at("sockets") == 1; }));
  EXPECT_EQ(trusted.finish(), SessionOutcome{});
}

}  // namespace
}  // namespace tarvel::client
