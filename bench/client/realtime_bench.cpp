// Commit traffic of the realtime link: three boards each send their share of 999 commits
// through the service stand-in (yjs authority on 127.0.0.1) and every board receives every
// resulting update. Measured through realtime_supervisor, against a plain loop of bare Beast
// sockets that send the very same frames and count the same updates: the floor set by the
// stand-in and the sockets. The ratio of the two is the link's own cost.
//
// Needs the stand-in's node modules: run the client tests (the "service" fixture) once in
// this build directory first.
#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <latch>
#include <thread>

#include "stand_in.hpp"
#include "tarvel/client/base64.hpp"
#include "tarvel/client/realtime_protocol.hpp"
#include "tarvel/client/realtime_supervisor.hpp"
#include "tarvel/crdt/doc.hpp"

namespace {

namespace tasks = tarvel::utils::tasks;
namespace websocket = boost::beast::websocket;
using tarvel::client::PendingCommit;
using tarvel::client::WsFrame;

constexpr int kWriters = 3;
constexpr int kPerWriter = 333;
// 3 x 333 = 999. A board's own commits come back to it as well, so every receiver waits for all
// 999 and not for the 666 of the others.
constexpr int kTotal = kWriters * kPerWriter;

tarvel::test::ServiceStandIn& service() {
  static tarvel::test::ServiceStandIn* s = [] {
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(var);
    }
    return new tarvel::test::ServiceStandIn();
  }();
  return *s;
}

// The frames, the link's config and the bare socket's address all take the session name from here,
// so they agree for a given writer.
std::string session_of(int writer) { return "w" + std::to_string(writer); }

// A fresh board and the commits of each writer for it, with their frames.
struct Input {
  std::string board;
  // The braces make three empty lists here: an int does not convert implicitly to a vector, so the
  // size constructor is chosen.
  std::vector<std::vector<PendingCommit>> commits{kWriters};
  std::vector<std::vector<WsFrame>> frames{kWriters};
};

// Each call takes the next board number, so no iteration meets commits left by an earlier one.
// Both benchmarks call it with the timer paused, which keeps the encoding out of the results.
Input make_input() {
  static int boards = 0;
  Input in;
  in.board = "bench-" + std::to_string(++boards);
  service().command({{"cmd", "board"}, {"id", in.board}});
  for (int w = 0; w < kWriters; ++w) {
    // Each writer edits a document of its own under its own client id, 1000 to 1002, so the three
    // streams of updates stay distinct when they meet on one board.
    tarvel::crdt::Doc doc(1000 + static_cast<std::uint64_t>(w));
    auto map = doc.get_or_insert_map("entities");
    for (int k = 0; k < kPerWriter; ++k) {
      auto txn = doc.try_transact("tarvel:local");
      // The keys repeat after 50 commits, so the map stays small while the history grows: k = 332
      // writes "w0-32" again for writer 0. The writer's prefix keeps the writers off each other's
      // keys.
      map.insert(*txn, "w" + std::to_string(w) + "-" + std::to_string(k % 50), tarvel::crdt::Any(static_cast<double>(k)));
      // Read while the transaction is still open, so the update holds this one insert and not the
      // whole document.
      const auto update = txn->encode_update();
      txn->commit();
      const std::string id = in.board + "-" + std::to_string(w) + "-" + std::to_string(k);
      PendingCommit c{"world_commit", nlohmann::json{{"client_event_id", id}}, id,
                      tarvel::client::ClientYrsEnvelope{"yrs-v1", 1, 1, 1, 0, doc.client_id(),
                                                        tarvel::client::base64_encode(update)}};
      // The frame has to be made first, because the next line moves the commit away.
      in.frames[w].push_back(tarvel::client::commit_frame(c, session_of(w)));
      in.commits[w].push_back(std::move(c));
    }
  }
  return in;
}

void wait_for_sockets(const std::string& board, int n) {
  while (service().command({{"cmd", "ws_stats"}, {"board", board}}).at("sockets") != n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

struct Link {
  // Declared first and so destroyed last: the channel ends below go before the runtime that runs
  // the supervisor.
  std::unique_ptr<tasks::Runtime> runtime = std::make_unique<tasks::Runtime>();
  tasks::Sender<tarvel::client::RealtimeOutgoing> outgoing;
  tasks::Receiver<tarvel::client::RealtimeEvent> events;
  // Presence and participants are not read here; holding the receivers keeps those channels open
  // for the supervisor.
  tasks::Receiver<tarvel::client::PresenceEvent> presence;
  tasks::Receiver<std::vector<tarvel::client::BoardParticipant>> participants;
  int updates = 0;
};

void BM_SupervisedLinks(benchmark::State& state) {
  // Canonical links keep their commits in a pending file; without one the first commit ends the link.
  const auto folder = std::filesystem::temp_directory_path() / ("tarvel-realtime-bench-" + std::to_string(::getpid()));
  for (auto _ : state) {
    state.PauseTiming();
    Input in = make_input();
    std::vector<Link> links(kWriters);
    for (int w = 0; w < kWriters; ++w) {
      tarvel::client::RealtimeConfig config;
      config.canonical = tarvel::client::CanonicalCursor{0, 1};
      config.api_base = service().base_url();
      config.board_id = in.board;
      config.session_id = session_of(w);
      config.token = "test-token";
      // Board and session are both in the path, so no two links share a pending file and no
      // iteration finds an old one.
      config.pending_path = folder / in.board / (session_of(w) + ".json");
      config.ws_url = tarvel::client::realtime_ws_url(config.api_base, in.board, config.session_id, "", true);
      auto [etx, erx] = tasks::unbounded_channel<tarvel::client::RealtimeEvent>();
      auto [ptx, prx] = tasks::unbounded_channel<tarvel::client::PresenceEvent>();
      auto [utx, urx] = tasks::unbounded_channel<std::vector<tarvel::client::BoardParticipant>>();
      auto [otx, orx] = tasks::unbounded_channel<tarvel::client::RealtimeOutgoing>();
      links[w].outgoing = std::move(otx);
      links[w].events = std::move(erx);
      links[w].presence = std::move(prx);
      links[w].participants = std::move(urx);
      links[w].runtime->spawn(tarvel::client::realtime_supervisor(
          *links[w].runtime, std::move(config), {std::move(etx), std::move(ptx), std::move(utx)}, std::move(orx)));
    }
    wait_for_sockets(in.board, kWriters);
    state.ResumeTiming();

    for (int k = 0; k < kPerWriter; ++k) {
      // Commits go out in turn, number k of every writer before number k + 1 of any. Each is
      // copied into its channel, and the supervisors send them while this loop goes on.
      for (int w = 0; w < kWriters; ++w) (void)links[w].outgoing.send(tarvel::client::RealtimeOutgoing::Commit{in.commits[w][k]});
    }
    // Each pass drains what has arrived on every link without blocking. One link short of 999 sets
    // done back to false; events of other kinds add nothing to the count.
    for (bool done = false; !done;) {
      done = true;
      for (auto& link : links) {
        while (auto e = link.events.try_recv()) link.updates += std::holds_alternative<tarvel::client::RemoteUpdate>(*e);
        done = done && link.updates >= kTotal;
      }
      if (!done) std::this_thread::yield();
    }

    state.PauseTiming();
    // Shuts the links down with the timer paused.
    links.clear();
    state.ResumeTiming();
  }
  std::filesystem::remove_all(folder);
  // Counts commits, not deliveries: 999 per iteration, although the three boards together receive
  // 2,997 updates.
  state.SetItemsProcessed(state.iterations() * kTotal);
}
// Wall time is used because the work happens on other threads, which the main thread's CPU time
// would leave out.
BENCHMARK(BM_SupervisedLinks)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The floor: one bare socket per writer sends its frames, then reads until it has every update.
void BM_PlainSocketLoop(benchmark::State& state) {
  namespace asio = boost::asio;
  for (auto _ : state) {
    state.PauseTiming();
    Input in = make_input();
    asio::io_context io;
    std::vector<std::unique_ptr<websocket::stream<asio::ip::tcp::socket>>> sockets;
    const auto endpoints = asio::ip::tcp::resolver(io).resolve("127.0.0.1", std::to_string(service().port()));
    for (int w = 0; w < kWriters; ++w) {
      auto ws = std::make_unique<websocket::stream<asio::ip::tcp::socket>>(io);
      asio::connect(ws->next_layer(), endpoints);
      // Must be set before the handshake, since it adds the header to the upgrade request.
      ws->set_option(websocket::stream_base::decorator(
          [](websocket::request_type& req) { req.set(boost::beast::http::field::authorization, "Bearer test-token"); }));
      ws->handshake("127.0.0.1", "/boards/" + in.board + "/ws?session_id=" + session_of(w) +
                                     "&display_name=&yrs_v1=true&yrs_binary=true&yrs_authority=true");
      sockets.push_back(std::move(ws));
    }
    wait_for_sockets(in.board, kWriters);
    // Three writers and the main thread: no writer sends until the main thread has resumed the
    // timer and arrived.
    std::latch go(kWriters + 1);
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
      // The index is captured by value, because the loop changes it while the threads start.
      threads.emplace_back([&, w] {
        auto& ws = *sockets[w];
        go.arrive_and_wait();
        for (const auto& f : in.frames[w]) {
          ws.binary(f.binary);
          ws.write(asio::buffer(f.data));
        }
        boost::beast::flat_buffer buffer;
        for (int updates = 0; updates < kTotal;) {
          ws.read(buffer);
          // Adds one for a binary message and nothing for a text one.
          updates += ws.got_binary();
          // Without this the next read would append to the old message and the buffer would keep
          // growing.
          buffer.consume(buffer.size());
        }
      });
    }
    state.ResumeTiming();
    // The last arrival releases the writers, and the timed part ends when all three have joined.
    go.arrive_and_wait();
    for (auto& t : threads) t.join();
    state.PauseTiming();
    sockets.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kTotal);
}
BENCHMARK(BM_PlainSocketLoop)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
