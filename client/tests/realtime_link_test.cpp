// Boards linked through the service stand-in on 127.0.0.1: real sockets, a real crdt::Doc on
// each board, the yjs document of the stand-in as the authority.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "link_harness.hpp"
#include "thread_census.hpp"
#include "tarvel/client/pending_file.hpp"

namespace tarvel::client {
namespace {

namespace fs = std::filesystem;
using core::YrsMutation;
using nlohmann::json;
using testing::eventually;
using testing::LinkedBoard;
using std::chrono::milliseconds;

// Creates the entity and sets one field in the same commit, so a board that receives it has no
// state in which the entity lacks its x.
std::vector<YrsMutation> place(std::uint64_t entity, double x) {
  return {YrsMutation::create(entity), YrsMutation::set_field(entity, "transform", "x", x)};
}

// A port nothing listens on.
int dead_port() {
  // The port is left at 0 for bind(), so the kernel picks a free one; getsockname() reads it back,
  // and after close() a connection to it is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class RealtimeLink : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* var : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(var);
    }
    testing::prepare_board(service_, "b1");
    dir_ = fs::temp_directory_path() /
           ("tarvel-link-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The name is the same when a test is repeated within one process, so leftovers are cleared
    // before use.
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A link given these options stays in its pause until the test calls clock_.release(), so a test
  // can look at the board while it is offline and no real time is spent.
  RealtimeSupervisorOptions paused() {
    RealtimeSupervisorOptions o;
    o.wait = clock_.waiter();
    return o;
  }
  json stats() { return service_.command({{"cmd", "ws_stats"}, {"board", "b1"}}); }
  std::size_t authority_commits() { return stats().at("commits").size(); }
  // Polls the service's own list of sessions, so true means the socket is open on the service's
  // side and not merely that the link was started.
  bool connected(const std::string& session) {
    return eventually([&] {
      const json now = stats();
      for (const auto& s : now.at("sessions")) {
        if (s == session) return true;
      }
      return false;
    });
  }
  // The n-th catch-up of the board's document updates has been answered: what the service
  // changes from now on reaches the board live.
  bool caught_up(std::size_t n = 1) {
    return eventually([&] { return requests_to("/boards/b1/yrs/updates").size() >= n; });
  }
  std::vector<std::string> requests_to(const std::string& path) {
    std::vector<std::string> out;
    for (auto& r : service_.requests()) {
      const std::string target = r.at("target").get<std::string>();
      // Without a "?" find() gives npos and substr() keeps the whole target, so requests with and
      // without a query are matched alike.
      if (target.substr(0, target.find('?')) == path) out.push_back(target);
    }
    return out;
  }
  // The board has every update the authority made.
  bool in_step(LinkedBoard& board) {
    // The target is read once and compared for equality. Call this only after the authority holds
    // all the commits the test has made; a later one could carry the board past the number, or end
    // the wait too early.
    const std::int64_t last = stats().at("seq");
    return board.pump_until([&] { return board.observed_seq() == last; });
  }
  fs::path pending_path() const { return dir_ / "pending" / "b1.json"; }
  // What the links logged and how long they paused, for a failure's message.
  std::string link_story() const {
    std::string out;
    for (const auto& l : log_.lines()) out += "  log: " + l.text + "\n";
    for (const auto p : clock_.pauses()) out += "  pause: " + std::to_string(p.count()) + " ms\n";
    return out;
  }

  // The clock is declared first because the recorder is built with its address, and members are
  // destroyed in reverse order.
  testing::PauseClock clock_;
  testing::LogRecorder log_{&clock_};  // outlives the boards of a test
  test::ServiceStandIn service_;
  fs::path dir_;
};

TEST_F(RealtimeLink, TwoBoardsConvergeOnTheAuthoritysDocument) {
  LinkedBoard a(service_, "b1", "sa", 11), b(service_, "b1", "sb", 12);
  a.load();
  b.load();
  a.start(paused());
  b.start(paused());
  ASSERT_TRUE(connected("sa") && connected("sb"));

  a.commit(place(1, 10));
  a.commit({YrsMutation::set_field(1, "transform", "y", -4)});
  // Both commits must be counted before in_step() reads the sequence number it waits for.
  ASSERT_TRUE(eventually([&] { return authority_commits() == 2; }));
  ASSERT_TRUE(in_step(b));
  ASSERT_TRUE(in_step(a));  // its own, back from the authority
  EXPECT_EQ(b.snapshot(), a.snapshot());
  EXPECT_EQ(b.snapshot(), testing::authority_snapshot(service_, "b1"));
  // The second commit changes an entity that only the first one created, so -4 also shows that the
  // two were applied in order.
  EXPECT_EQ(testing::component_of(b.snapshot(), 1, "transform").value("y", 0.0), -4);
  EXPECT_EQ(b.observed_seq(), stats().at("seq").get<std::int64_t>());

  a.preview({{"cursor", {1, 2}}});
  std::optional<PresenceEvent> seen;
  ASSERT_TRUE(eventually([&] { return (seen = b.presence().try_recv()).has_value(); }));
  // The display name was not part of the preview; it has been added by the time the other board
  // receives it.
  EXPECT_EQ(seen->payload, (json{{"cursor", {1, 2}}, {"display_name", "Tester"}}));
  // In this mode commits arrive as document updates. Commands as well would apply the same change
  // to the world twice.
  EXPECT_TRUE(a.others_of<RemoteCommands>().empty());
  EXPECT_TRUE(b.others_of<RemoteCommands>().empty());
}

TEST_F(RealtimeLink, ThreeBoardsWithConcurrentCommitsConverge) {
  // Pointers let the vector grow without moving a board whose link is already running.
  std::vector<std::unique_ptr<LinkedBoard>> boards;
  for (int i = 0; i < 3; ++i) {
    boards.push_back(std::make_unique<LinkedBoard>(service_, "b1", "s" + std::to_string(i), 21 + i));
    boards.back()->load();
    boards.back()->start(paused());
  }
  ASSERT_TRUE(connected("s0") && connected("s1") && connected("s2"));
  // Each places its own entities and all fight over entity 100, without waiting for each other.
  for (int round = 0; round < 10; ++round) {
    for (int i = 0; i < 3; ++i) {
      // The ranges do not meet: board 0 uses entities 10 to 19, board 1 uses 20 to 29 and board 2
      // uses 30 to 39.
      boards[i]->commit(place(10 * (i + 1) + round, round));
      boards[i]->commit({YrsMutation::create(100), YrsMutation::set_field(100, "transform", "x", 1000 * i + round)});
    }
  }
  // Three boards make two commits in each of ten rounds, 60 in all. After that no commit is
  // outstanding, so the sequence number read next is the final one.
  ASSERT_TRUE(eventually([&] { return authority_commits() == 60; }));
  const std::int64_t last = stats().at("seq");
  for (auto& b : boards) ASSERT_TRUE(b->pump_until([&] { return b->observed_seq() == last; }));
  const json authority = testing::authority_snapshot(service_, "b1");
  // Thirty entities placed separately and the shared entity 100. Which board wins its x is left
  // open; what counts is that all of them and the authority agree.
  EXPECT_EQ(authority["entities"].size(), 31u);
  for (auto& b : boards) EXPECT_EQ(b->snapshot(), authority);
}

TEST_F(RealtimeLink, UnreachableServiceIsTriedAgainEveryTwoSeconds) {
  LinkedBoard a(service_, "b1", "sa", 11);
  a.config().api_base = "http://127.0.0.1:" + std::to_string(dead_port());
  // Set by hand, since this board is never loaded. The number has to come back in each log line as
  // "seq=5".
  a.config().initial_seq = 5;
  a.start(paused());
  for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
    ASSERT_TRUE(log_.wait_for("realtime: connect: ", attempt));
    ASSERT_TRUE(clock_.wait_for_pauses(attempt));
    // The next attempt waits for the clock.
    EXPECT_EQ(log_.starting_with("realtime: connect: ").size(), attempt);
    clock_.release();
  }
  const auto lines = log_.starting_with("realtime: connect: ");
  // Releasing the third pause lets a fourth attempt run, and it may have logged already, so the
  // count is a lower bound.
  ASSERT_GE(lines.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(lines[i].level, utils::LogLevel::Warn);
    EXPECT_TRUE(lines[i].text.ends_with("; reconnecting (seq=5)")) << lines[i].text;
    // The recorder takes its times from the pause clock, which moves by pauses alone. The attempts
    // therefore stand at exactly 0, 2000 and 4000 ms, however slow the machine is.
    EXPECT_EQ(lines[i].at, milliseconds(2000 * i));
  }
  for (auto pause : clock_.pauses()) EXPECT_EQ(pause, kReconnectPause);
  EXPECT_EQ(kReconnectPause, milliseconds(2000));
}

TEST_F(RealtimeLink, CleanCloseReconnectsAfterThePauseAndCatchesUpFromLastSeq) {
  LinkedBoard a(service_, "b1", "sa", 11);
  a.load();
  a.start(paused());
  ASSERT_TRUE(connected("sa"));
  a.commit(place(1, 1));
  // The authority has the commit before the board is compared with it; the commit's echo then
  // reaches the board ahead of the close, so the link stops at the authority's number.
  ASSERT_TRUE(eventually([&] { return authority_commits() == 1; }));
  ASSERT_TRUE(in_step(a));
  const std::int64_t seq = stats().at("seq");
  service_.command({{"cmd", "ws_close"}, {"board", "b1"}});
  ASSERT_TRUE(log_.wait_for("realtime: disconnected"));
  const auto line = log_.starting_with("realtime: disconnected").at(0);
  EXPECT_EQ(line.level, utils::LogLevel::Info);
  // The sequence number the line names is where the next catch-up starts.
  const std::string prefix = "realtime: disconnected, reconnecting (seq=";
  ASSERT_TRUE(line.text.starts_with(prefix) && line.text.ends_with(")")) << line.text;
  const std::string logged_seq = line.text.substr(prefix.size(), line.text.size() - prefix.size() - 1);
  EXPECT_EQ(std::stoll(logged_seq), seq);
  ASSERT_TRUE(clock_.wait_for_pauses(1));
  // The link is still in its pause, so the one request is that of the first connection; a second
  // would mean it did not wait.
  EXPECT_EQ(requests_to("/boards/b1/ws").size(), 1u);
  clock_.release();
  ASSERT_TRUE(connected("sa"));
  ASSERT_TRUE(eventually([&] { return requests_to("/boards/b1/events").size() == 2; }));
  const auto events = requests_to("/boards/b1/events");
  // The "&" closes the number: without it, "since=2" would also be found in "since=21".
  EXPECT_NE(events[1].find("since=" + logged_seq + "&"), std::string::npos) << events[1];
  EXPECT_FALSE(a.link_ended());
}

TEST_F(RealtimeLink, ReconnectSendsWhatWasNotAcknowledgedAndTheAuthorityAppliesItOnce) {
  LinkedBoard a(service_, "b1", "sa", 11, pending_path()), b(service_, "b1", "sb", 12);
  a.load();
  b.load();
  a.start(paused());
  b.start(paused());
  ASSERT_TRUE(connected("sa") && connected("sb"));
  // The authority still applies commits but does not confirm them, which is the state a connection
  // lost at the wrong moment leaves behind.
  service_.command({{"cmd", "withhold_acks"}, {"board", "b1"}, {"value", true}});
  a.commit(place(1, 1));
  a.commit(place(2, 2));
  ASSERT_TRUE(eventually([&] { return authority_commits() == 2; }));
  // Applied by the authority and yet still in the file: a commit leaves the file on its
  // acknowledgement, not when it is sent.
  EXPECT_EQ(load_pending_commits(pending_path()).size(), 2u);

  service_.command({{"cmd", "withhold_acks"}, {"board", "b1"}, {"value", false}});
  // Names one session, so B stays connected and the single pause awaited next is A's.
  service_.command({{"cmd", "ws_close"}, {"board", "b1"}, {"session", "sa"}, {"drop", true}});
  ASSERT_TRUE(clock_.wait_for_pauses(1));
  // While A is away B changes the board; A hears of it only through catch-up.
  b.commit(place(3, 3));
  ASSERT_TRUE(eventually([&] { return authority_commits() == 3; }));
  clock_.release();
  ASSERT_TRUE(eventually([&] { return !fs::exists(pending_path()); }));  // both acknowledged
  // Two from A and one from B. A sent its two again after reconnecting, and the authority
  // confirmed them without counting them twice.
  EXPECT_EQ(authority_commits(), 3u);
  // The first live update after the catch-up is applied too.
  b.commit(place(4, 4));
  const std::int64_t last = 4 + 1;  // the schema edit, then four commits
  // A commit applied a second time would also use up a sequence number, and the total would pass
  // 5.
  ASSERT_TRUE(eventually([&] { return stats().at("seq") == last; }));
  ASSERT_TRUE(a.pump_until([&] { return a.observed_seq() == last; }));
  ASSERT_TRUE(b.pump_until([&] { return b.observed_seq() == last; }));
  EXPECT_EQ(a.snapshot(), testing::authority_snapshot(service_, "b1"));
  EXPECT_EQ(b.snapshot(), a.snapshot());
  EXPECT_EQ(a.snapshot()["entities"].size(), 4u);
}

// A retryable refusal works like a lost connection: the link pauses, reconnects and sends the
// commit again from the pending list. A final one drops the commit, tells the board why and ends
// the link. Each case has its own board, file and clock, so commits and pauses are counted
// separately.
TEST_F(RealtimeLink, NackPaths) {
  struct Case {
    bool retryable;
    bool applied;
  };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.retryable ? "retryable" : "final");
    testing::PauseClock clock;
    RealtimeSupervisorOptions options;
    options.wait = clock.waiter();
    const std::string board = c.retryable ? "n1" : "n2";
    testing::prepare_board(service_, board);
    const fs::path file = dir_ / (board + ".json");
    LinkedBoard a(service_, board, "sa", 11, file);
    a.load();
    a.start(options);
    // connected() asks about "b1" alone, so the open sockets of this board are counted instead.
    ASSERT_TRUE(eventually([&] { return service_.command({{"cmd", "ws_stats"}, {"board", board}}).at("sockets") == 1; }));
    // Arms the refusal for the next commit, so it has to be in place before the board commits.
    service_.command({{"cmd", "nack_next"}, {"board", board}, {"retryable", c.retryable}, {"reason", "too big"}});
    const std::string first = a.commit(place(1, 1));
    if (c.retryable) {
      ASSERT_TRUE(clock.wait_for_pauses(1));
      EXPECT_TRUE(fs::exists(file));  // still pending across the reconnect
      clock.release();
      ASSERT_TRUE(eventually([&] { return !fs::exists(file); }));
      ASSERT_TRUE(a.pump_until([&] { return a.updates() >= 1; }));
      EXPECT_TRUE(a.others_of<CommitRejected>().empty());
      EXPECT_FALSE(a.link_ended());
    } else {
      ASSERT_TRUE(a.pump_until([&] { return !a.others_of<CommitRejected>().empty(); }));
      // The rejection carries the id that commit() returned, which lets the board tell which
      // change was refused.
      EXPECT_EQ(a.others_of<CommitRejected>().at(0), (CommitRejected{"too big", first}));
      ASSERT_TRUE(eventually([&] { return a.link_ended(); }));
      EXPECT_FALSE(fs::exists(file));
      // The link ends at once: no pause was entered, so no reconnect was under way.
      EXPECT_TRUE(clock.pauses().empty());
    }
    const auto commits = service_.command({{"cmd", "ws_stats"}, {"board", board}}).at("commits");
    EXPECT_EQ(commits.size(), c.applied ? 1u : 0u);
  }
}

TEST_F(RealtimeLink, ResyncMessageStopsTheLinkWithoutReconnecting) {
  LinkedBoard a(service_, "b1", "sa", 11);
  a.load();
  a.start(paused());
  ASSERT_TRUE(connected("sa"));
  service_.command({{"cmd", "ws_resync"}, {"board", "b1"}});
  ASSERT_TRUE(a.pump_until([&] { return !a.others_of<Resync>().empty(); }));
  ASSERT_TRUE(eventually([&] { return a.link_ended(); }));
  // A link about to reconnect would have entered a pause first; none was recorded, and the loop
  // below checks that no log line announces one either.
  EXPECT_TRUE(clock_.pauses().empty());
  EXPECT_EQ(log_.starting_with("realtime: server requested resync").size(), 1u);
  for (const auto& line : log_.lines()) EXPECT_EQ(line.text.find("reconnecting"), std::string::npos) << line.text;
}

TEST_F(RealtimeLink, GenerationBumpAsksTheBoardToReload) {
  LinkedBoard a(service_, "b1", "sa", 11);
  a.load();
  a.start(paused());
  // The first catch-up has to be answered before the bump. Otherwise it could already carry the
  // new generation, and the reload would be asked for without the reconnect this test is about.
  ASSERT_TRUE(connected("sa") && caught_up());
  service_.command({{"cmd", "bump_generation"}, {"board", "b1"}});
  service_.command({{"cmd", "ws_close"}, {"board", "b1"}});
  ASSERT_TRUE(clock_.wait_for_pauses(1));
  clock_.release();
  ASSERT_TRUE(a.pump_until([&] { return !a.others_of<Resync>().empty(); }));
  ASSERT_TRUE(eventually([&] { return a.link_ended(); }));
  // One pause and two catch-ups: the second found the changed generation, and the link stopped
  // there instead of trying again.
  EXPECT_EQ(clock_.pauses().size(), 1u);
  EXPECT_EQ(requests_to("/boards/b1/yrs/updates").size(), 2u);
}

TEST_F(RealtimeLink, OutOfOrderAndDuplicateSequenceNumbersConverge) {
  LinkedBoard a(service_, "b1", "sa", 11);
  a.load();
  const std::int64_t base = a.observed_seq();
  a.start(paused());
  ASSERT_TRUE(connected("sa") && caught_up());
  // Three changes of another writer that A has not seen, each building on the one before.
  crdt::Doc other(77);
  // The other writer starts from the authority's document, so its changes fit what A has loaded.
  ASSERT_TRUE(other.apply_update(testing::decode_b64(service_.command({{"cmd", "base"}, {"board", "b1"}}).at("update_b64"))));
  core::yrs_map::DocSchemaTable schema;
  for (int i = 1; i <= 3; ++i) {
    std::vector<YrsMutation> change = {YrsMutation::set_field(7, "transform", "x", i)};
    if (i == 1) change.insert(change.begin(), YrsMutation::create(7));
    auto local = core::yrs_map::apply_mutations(other, change, schema);
    ASSERT_TRUE(local);
    // Puts the change into the authority's document; the frames that carry it to A are sent
    // separately below, in an order the test picks.
    service_.command({{"cmd", "apply"}, {"board", "b1"}, {"update_b64", base64_encode(local->update)}});
  }
  // Change 3 comes first and builds on 1 and 2, which A lacks at that point; 3 and 1 also come
  // twice.
  service_.command({{"cmd", "ws_update_frames"}, {"board", "b1"}, {"seqs", {base + 3, base + 1, base + 3, base + 2, base + 1}}});
  // The two duplicates are handed to the board as well, so five updates are counted for three
  // changes.
  ASSERT_TRUE(a.pump_until([&] { return a.updates() == 5; }));
  // The last frame was base + 1, so the board has to keep the highest number seen and not the
  // latest.
  EXPECT_EQ(a.observed_seq(), base + 3);
  EXPECT_EQ(a.snapshot(), testing::authority_snapshot(service_, "b1"));
  EXPECT_EQ(testing::component_of(a.snapshot(), 7, "transform").value("x", 0.0), 3);
  // Nothing is still held back for want of an earlier change.
  EXPECT_FALSE(a.doc().has_pending());
}

TEST_F(RealtimeLink, CraftedFramesAreRefusedWithoutClosingTheBoard) {
  LinkedBoard a(service_, "b1", "sa", 11), b(service_, "b1", "sb", 12);
  a.load();
  b.load();
  a.start(paused());
  b.start(paused());
  ASSERT_TRUE(connected("sa") && connected("sb"));
  struct Case {
    json command;
    std::string logged;
  };
  // "@@@=" has characters outside the base64 alphabet, and "AAA" lacks its padding. The last case
  // has no log text to wait for; it only must not end the link.
  const std::vector<Case> cases = {
      {{{"text", R"({"type":"yrs_update","seq":999,"yupdate":"@@@="})"}}, "invalid yrs_update base64: "},
      {{{"text", R"({"type":"yrs_update","seq":999,"yupdate":"AAA"})"}}, "invalid yrs_update base64: "},
      {{{"binary_b64", "AAAAEAEAAAAAAAAAAQ=="}}, "invalid binary yrs_update: "},
      {{{"text", "{not json"}}, ""},
  };
  std::map<std::string, std::size_t> logged;
  for (const auto& c : cases) {
    json command = c.command;
    command["cmd"] = "ws_send";
    command["board"] = "b1";
    command["session"] = "sa";
    service_.command(command);
    if (!c.logged.empty()) {
      // The first two cases share a prefix, so the count kept per prefix makes the second one wait
      // for a second line instead of finding the first again.
      ASSERT_TRUE(log_.wait_for(c.logged, ++logged[c.logged])) << command.dump();
    }
  }
  // The board still takes updates, including ones numbered below the refused 999.
  service_.command({{"cmd", "binary_updates"}, {"board", "b1"}, {"value", false}});
  b.commit(place(1, 1));
  ASSERT_TRUE(eventually([&] { return authority_commits() == 1; }));
  // in_step() needs equal numbers, so a board that had taken 999 from a refused frame would fail
  // here.
  ASSERT_TRUE(in_step(a));
  ASSERT_TRUE(in_step(b));
  EXPECT_EQ(a.snapshot(), b.snapshot());
  EXPECT_FALSE(a.link_ended());
  EXPECT_TRUE(clock_.pauses().empty());
}

// Two boards get the same commit frame. The one in event mode turns its actions into commands,
// which proves that the frame was well formed and delivered. The one in canonical mode must not,
// because there the world changes through document updates.
TEST_F(RealtimeLink, ForeignCommitWithActionsReachesTheWorldOnceInCanonicalMode) {
  LinkedBoard canonical(service_, "b1", "sa", 11), event(service_, "b1", "se", 12);
  canonical.load();
  event.load();
  event.event_mode();
  canonical.start(paused());
  event.start(paused());
  ASSERT_TRUE(connected("sa") && connected("se"));
  const json commit = {{"type", "commit"}, {"seq", 50}, {"session_id", "other"}, {"client_event_id", "x1"},
                       {"payload", {{"actions", json::array({{{"forward", json::array({{{"type", "despawn"}, {"entity", 1ull << 33}}})}}})}}}};
  service_.command({{"cmd", "ws_send"}, {"board", "b1"}, {"text", commit.dump()}});
  ASSERT_TRUE(event.pump_until([&] { return !event.others_of<RemoteCommands>().empty(); }));
  // Whatever A was going to do with the commit it has done once the later preview is in.
  event.preview({{"mark", 1}});
  std::optional<PresenceEvent> seen;
  ASSERT_TRUE(eventually([&] { return (seen = canonical.presence().try_recv()).has_value(); }));
  // Moves what the link has delivered into the board's lists, so that the emptiness checked next
  // means something.
  canonical.pump();
  EXPECT_TRUE(canonical.others_of<RemoteCommands>().empty());
}

// Both events come after the starting number 5, so catch-up fetches 10 and 11. Number 10 carries
// this board's own session "se" and is left out, because the board made that change itself; only
// 11 becomes commands.
TEST_F(RealtimeLink, EventModeCatchUpLeavesOutThisSessionsOwnCommits) {
  const auto despawn = [](std::uint64_t entity) {
    return json{{"actions", json::array({{{"forward", json::array({{{"type", "despawn"}, {"entity", entity}}})}}})}};
  };
  service_.command({{"cmd", "events"}, {"board", "b1"},
                    {"events", json::array({{{"seq", 10}, {"session_id", "se"}, {"payload", despawn(1ull << 33)}},
                                            {{"seq", 11}, {"session_id", "other"}, {"payload", despawn(2ull << 33)}}})}});
  LinkedBoard a(service_, "b1", "se", 11);
  a.event_mode();
  a.config().initial_seq = 5;
  a.start(paused());
  ASSERT_TRUE(a.pump_until([&] { return !a.others_of<RemoteCommands>().empty(); }));
  const auto commands = a.others_of<RemoteCommands>();
  ASSERT_EQ(commands.size(), 1u);
  ASSERT_EQ(commands[0].commands.size(), 1u);
  // The entity tells the events apart: 2ull << 33 belongs to the one from "other".
  EXPECT_EQ(core::world_command_to_json(commands[0].commands[0]).value().at("entity"), 2ull << 33);
}

TEST_F(RealtimeLink, PingIsAnsweredWithTheSameBytes) {
  LinkedBoard a(service_, "b1", "sa", 11);
  a.load();
  a.start(paused());
  ASSERT_TRUE(connected("sa"));
  service_.command({{"cmd", "ws_ping"}, {"board", "b1"}, {"bytes_b64", "AQID"}});
  ASSERT_TRUE(eventually([&] {
    // One pong in one list: a second answer or a changed payload would make the comparison fail.
    return service_.command({{"cmd", "ws_pongs"}, {"board", "b1"}}).at("pongs") == json::array({json::array({"AQID"})});
  }));
}

TEST_F(RealtimeLink, SecureSocketThroughTheTlsStandIn) {
  test::ServiceStandIn secure(test::ServiceStandIn::Options{.tls = true});
  testing::prepare_board(secure, "b1");
  RealtimeSupervisorOptions options = paused();
  // HTTP requests and the socket check certificates separately, so the test CA has to be given to
  // both.
  options.api.ca_file = test::ServiceStandIn::ca_file();
  options.socket.ca_file = test::ServiceStandIn::ca_file();
  LinkedBoard a(secure, "b1", "sa", 11), b(secure, "b1", "sb", 12);
  a.load();
  b.load();
  a.start(options);
  b.start(options);
  EXPECT_TRUE(a.config().ws_url.starts_with("wss://127.0.0.1:")) << a.config().ws_url;
  ASSERT_TRUE(eventually([&] { return secure.command({{"cmd", "ws_stats"}, {"board", "b1"}}).at("sockets") == 2; }))
      << link_story();
  a.commit(place(1, 1));
  ASSERT_TRUE(eventually([&] { return secure.command({{"cmd", "ws_stats"}, {"board", "b1"}}).at("commits").size() == 1; }))
      << link_story();
  const std::int64_t last = secure.command({{"cmd", "ws_stats"}, {"board", "b1"}}).at("seq");
  ASSERT_TRUE(b.pump_until([&] { return b.observed_seq() == last; })) << link_story();
  EXPECT_EQ(b.snapshot(), testing::authority_snapshot(secure, "b1"));
  EXPECT_TRUE(clock_.pauses().empty()) << link_story();

  // Without the test CA the certificate is refused, and the link keeps trying.
  testing::PauseClock clock;
  LinkedBoard untrusting(secure, "b1", "su", 13);
  untrusting.load();
  RealtimeSupervisorOptions plain;
  plain.wait = clock.waiter();
  // The CA is still given for HTTP, so what gets refused is the socket's certificate and not an
  // earlier request.
  plain.api.ca_file = test::ServiceStandIn::ca_file();
  untrusting.start(plain);
  ASSERT_TRUE(clock.wait_for_pauses(1)) << link_story();
  // The recorder hears all the boards of the test. The first two connected without such a line, so
  // this one belongs to the third.
  EXPECT_EQ(log_.starting_with("realtime: connect: ").size(), 1u);
}

TEST_F(RealtimeLink, DroppingTheRuntimeEndsTheLinkWithNoThreadLeft) {
  const tarvel::test::ThreadCensus threads;
  struct Moment {
    const char* name;
    bool paused;
  };
  // The link is ended once with its socket open and once in the middle of a reconnect pause. In
  // the second case the clock is never released, so kill() has to break the wait itself.
  for (const Moment m : {Moment{"live", false}, Moment{"waiting", true}}) {
    SCOPED_TRACE(m.name);
    testing::PauseClock clock;
    RealtimeSupervisorOptions options;
    options.wait = clock.waiter();
    LinkedBoard a(service_, "b1", "sa", 11);
    a.load();
    a.start(options);
    ASSERT_TRUE(connected("sa"));
    if (m.paused) {
      service_.command({{"cmd", "ws_close"}, {"board", "b1"}});
      ASSERT_TRUE(clock.wait_for_pauses(1));
    }
    EXPECT_GT(threads.born(), 0u);
    // Fetched before kill(), so that its closing can still be checked afterwards.
    const auto queue = a.outgoing();
    a.kill();
    EXPECT_TRUE(queue.is_closed());
    EXPECT_TRUE(threads.settles_at(0)) << threads.born();
    // The service has to see the socket go too, which also leaves it without sessions for the next
    // round.
    EXPECT_TRUE(eventually([&] { return stats().at("sockets") == 0; }));
  }
}

TEST_F(RealtimeLink, RestartFromThePendingFileAppliesTheCommitOnce) {
  std::string id;
  json before_kill;
  {
    // The inner scope ends the first board completely before a second one opens the same pending
    // file.
    LinkedBoard a(service_, "b1", "sa", 11, pending_path());
    a.load();
    a.start(paused());
    ASSERT_TRUE(connected("sa"));
    // Without an acknowledgement the commit is applied by the authority and yet stays in the file,
    // so the restart has a reason to send it again.
    service_.command({{"cmd", "withhold_acks"}, {"board", "b1"}, {"value", true}});
    id = a.commit(place(1, 1));
    ASSERT_TRUE(eventually([&] { return authority_commits() == 1; }));
    before_kill = a.snapshot();
    a.kill();
  }
  ASSERT_EQ(load_pending_commits(pending_path()).size(), 1u);
  service_.command({{"cmd", "withhold_acks"}, {"board", "b1"}, {"value", false}});

  // The next opening of the board: a new board session, the same pending file.
  LinkedBoard again(service_, "b1", "sa2", 31, pending_path());
  again.load();
  again.start(paused());
  ASSERT_TRUE(eventually([&] { return !fs::exists(pending_path()); }));
  // Still the one id, though it was sent twice and by different sessions: the commit is recognised
  // by its own id, not by who sent it.
  EXPECT_EQ(stats().at("commits"), json::array({id}));
  ASSERT_TRUE(again.pump_until([&] { return again.observed_seq() == stats().at("seq").get<std::int64_t>(); }));
  EXPECT_EQ(again.snapshot(), testing::authority_snapshot(service_, "b1"));
  EXPECT_EQ(again.snapshot(), before_kill);
  // The starting state is read afresh from the configuration, so a third opening would have
  // nothing to send again.
  EXPECT_TRUE(initial_link_state(again.config()).pending.empty());
}

// "Read only in" means read in that mode and in no other. In event mode the file is neither sent
// nor changed; in canonical mode its commits go out first, and the file is gone once they are
// confirmed.
TEST_F(RealtimeLink, PendingFileIsReadOnlyInCanonicalMode) {
  // Three commits a previous run left, made against the board as it is now.
  crdt::Doc earlier(41);
  ASSERT_TRUE(earlier.apply_update(testing::decode_b64(service_.command({{"cmd", "base"}, {"board", "b1"}}).at("update_b64"))));
  core::yrs_map::DocSchemaTable schema;
  std::vector<PendingCommit> left;
  for (std::uint64_t i = 1; i <= 3; ++i) {
    auto local = core::yrs_map::apply_mutations(earlier, place(i, static_cast<double>(i)), schema);
    ASSERT_TRUE(local);
    const std::string id = "left-" + std::to_string(i);
    // The envelope names 41, the number the earlier document was made with, so it agrees with the
    // update it carries.
    left.push_back({"world_commit", json{{"client_event_id", id}}, id,
                    ClientYrsEnvelope{"yrs-v1", 1, 1, 1, 0, 41, base64_encode(local->update)}});
  }
  struct Case {
    const char* name;
    bool canonical;
  };
  // Event mode comes first and leaves the authority with one commit of its own. The canonical case
  // then expects that one, left-1 to left-3 and its own queued commit, in this order.
  for (const Case c : {Case{"event mode", false}, Case{"canonical mode", true}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(save_pending_commits(pending_path(), left));
    // A rewrite with the same commits would leave the content equal, so the time of the last write
    // is compared as well.
    const auto written = fs::last_write_time(pending_path());
    json expected = stats().at("commits");  // those of the cases before
    LinkedBoard a(service_, "b1", c.canonical ? "sc" : "se", c.canonical ? 11 : 12, pending_path());
    a.load();
    // The mode is chosen before the first commit and before the link starts.
    if (!c.canonical) a.event_mode();
    // Queued before the link starts: it must come after the commits of the file.
    const std::string queued = a.commit(place(c.canonical ? 8 : 9, 9));
    a.start(paused());
    if (c.canonical) {
      ASSERT_TRUE(eventually([&] { return !fs::exists(pending_path()); }));
      for (const auto& id : {"left-1", "left-2", "left-3"}) expected.push_back(id);
      expected.push_back(queued);
      EXPECT_EQ(stats().at("commits"), expected);
      ASSERT_TRUE(a.pump_until([&] { return a.observed_seq() == stats().at("seq").get<std::int64_t>(); }));
      EXPECT_EQ(a.snapshot(), testing::authority_snapshot(service_, "b1"));
    } else {
      expected.push_back(queued);
      ASSERT_TRUE(eventually([&] { return authority_commits() == expected.size(); }));
      EXPECT_EQ(stats().at("commits"), expected);
      EXPECT_EQ(load_pending_commits(pending_path()), left);
      EXPECT_EQ(fs::last_write_time(pending_path()), written);
    }
    // Ends this link before the next case saves the file again, so two links never work on the
    // same path.
    a.kill();
  }
}

// "https" becomes "wss" and "http" becomes "ws"; another scheme is left as it is. The display name
// is encoded byte by byte from its UTF-8 form, so one Cyrillic letter gives two escapes and a
// space gives "%20", not "+". Canonical mode adds its three flags at the end.
TEST(RealtimeWsUrl, BuiltFromTheApiBase) {
  struct Case {
    const char* base;
    const char* name;
    bool canonical;
    const char* url;
  };
  const Case cases[] = {
      {"https://h.example/api/v1", "Анна К", false,
       "wss://h.example/api/v1/boards/b1/ws?session_id=s1&display_name=%D0%90%D0%BD%D0%BD%D0%B0%20%D0%9A"},
      {"https://h.example/api/v1", "Анна К", true,
       "wss://h.example/api/v1/boards/b1/ws?session_id=s1&display_name=%D0%90%D0%BD%D0%BD%D0%B0%20%D0%9A"
       "&yrs_v1=true&yrs_binary=true&yrs_authority=true"},
      {"http://127.0.0.1:8080", " a", false, "ws://127.0.0.1:8080/boards/b1/ws?session_id=s1&display_name=%20a"},
      {"ftp://x", "Desktop", false, "ftp://x/boards/b1/ws?session_id=s1&display_name=Desktop"},
  };
  for (const auto& c : cases) EXPECT_EQ(realtime_ws_url(c.base, "b1", "s1", c.name, c.canonical), c.url) << c.base;
  // An id cannot move the request to another path or query.
  EXPECT_EQ(realtime_ws_url("http://h", "a/../x?y#z", "s", "n", false),
            "ws://h/boards/a%2F..%2Fx%3Fy%23z/ws?session_id=s&display_name=n");
}

}  // namespace
}  // namespace tarvel::client
