// The voting tasks against the stand-in's voting: what each request sends, the failure texts,
// and two users on one board, whose sockets both get every change.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "network_fixture.hpp"
#include "tarvel/desktop/network/voting_tasks.hpp"
#include "tarvel/desktop/state/message_service_payloads.hpp"

namespace tarvel::desktop {
namespace {

namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;

// One user's realtime socket on a board, reading the voting states the service pushes.
class BoardSocket {
 public:
  // Connects and upgrades with blocking calls, so the socket is open once the constructor returns;
  // a failure throws. The token also serves as the session id, which keeps the two users' sessions
  // apart.
  BoardSocket(int port, const std::string& board, const std::string& token) {
    ws_.next_layer().expires_after(std::chrono::seconds(10));
    ws_.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
    // The decorator adds the header to the upgrade request, so it must be set before the
    // handshake. It copies the token and doesn't depend on the caller's string.
    ws_.set_option(beast::websocket::stream_base::decorator(
        [token](beast::websocket::request_type& r) { r.set(beast::http::field::authorization, "Bearer " + token); }));
    ws_.handshake("127.0.0.1", "/boards/" + board + "/ws?session_id=" + token);
  }

  // The next voting state on the socket; other messages are passed over.
  nlohmann::json next_voting() {
    for (;;) {
      // A new buffer for each message, since reads append and an older message would otherwise run
      // into the next.
      beast::flat_buffer buffer;
      ws_.next_layer().expires_after(std::chrono::seconds(10));
      beast::error_code ec;
      ws_.read(buffer, ec);
      // A failed read gives a JSON null, so a caller's `at` on it throws and the test fails.
      if (ec) return nullptr;
      // With exceptions off, text that isn't JSON gives a value that is no object, and the check
      // below passes over it.
      const auto m = nlohmann::json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
      // The order matters: `value` throws on anything but an object, and `[]` on a const object
      // needs the key to exist.
      if (m.is_object() && m.value("type", "") == "preview" && m.contains("payload") && m["payload"].contains("voting"))
        return m["payload"]["voting"];
    }
  }

 private:
  // Declared before the stream that is built on it, and so destroyed after it.
  boost::asio::io_context io_;
  beast::websocket::stream<beast::tcp_stream> ws_{io_};
};

class VotingTasks : public testing::NetworkTest {
 protected:
  void SetUp() override {
    NetworkTest::SetUp();
    service_.command({{"cmd", "user"}, {"id", "u2"}, {"username", "Борис"}, {"token", "tok-2"}});
    // u2 is an editor and not the owner, which is enough to take part but not to end the voting.
    service_.command({{"cmd", "board"}, {"id", "v1"}, {"roles", {{"u1", "owner"}, {"u2", "editor"}}}});
  }
  // Expects success and returns the service's JSON. EXPECT is used because ASSERT can't return
  // from a function with a result; after a failure the caller gets a JSON null.
  nlohmann::json answer(AppTask task) {
    auto response = one<Message::VotingResponse>(std::move(task));
    EXPECT_TRUE(response.result.has_value()) << response.result.error();
    return response.result.value_or(nullptr);
  }
  // The reverse of `answer`: an unexpected success is reported here and gives an empty text, which
  // then matches no expected message.
  std::string error(AppTask task) {
    auto response = one<Message::VotingResponse>(std::move(task));
    EXPECT_FALSE(response.result.has_value());
    return response.result ? std::string() : response.result.error();
  }
};

TEST_F(VotingTasks, TwoUsersVoteAndBothSocketsGetTheRanking) {
  // Both sockets are opened before the voting starts, so neither misses the first state.
  BoardSocket a(service_.port(), "v1", "test-token");
  BoardSocket b(service_.port(), "v1", "tok-2");

  const auto started = answer(start_voting_task(api(), "test-token", "v1", {"101", "202"}, 5, 10, false));
  EXPECT_EQ(requests_to("/boards/v1/voting").back().at("body"),
            R"({"anonymous":false,"candidateIds":["101","202"],"minutes":10,"votesPerParticipant":5})");
  EXPECT_EQ(started.at("status"), "active");
  // Whoever starts the voting takes part at once, while u2's pushed state has no `myStatus` until
  // u2 joins.
  EXPECT_EQ(started.at("myStatus"), "joined");
  const auto invited = b.next_voting();
  EXPECT_EQ(invited.at("sessionId"), started.at("sessionId"));
  EXPECT_FALSE(invited.contains("myStatus"));
  EXPECT_EQ(a.next_voting().at("myStatus"), "joined");

  // An editor's vote is refused until the editor has joined; the same vote succeeds two lines
  // further on.
  EXPECT_EQ(error(cast_vote_task(api(), "tok-2", "v1", "202")), "voting vote failed: HTTP 403 Forbidden");
  EXPECT_EQ(answer(voting_participation_task(api(), "tok-2", "v1", true)).at("myStatus"), "joined");
  EXPECT_EQ(answer(cast_vote_task(api(), "tok-2", "v1", "202")).at("myVotesUsed"), 1);
  // `myVotesUsed` counts per user: u2 has already voted for this candidate, yet the owner's count
  // starts at 1.
  EXPECT_EQ(answer(cast_vote_task(api(), "test-token", "v1", "202")).at("myVotesUsed"), 1);
  EXPECT_EQ(answer(cast_vote_task(api(), "test-token", "v1", "101")).at("myVotesUsed"), 2);
  EXPECT_EQ(answer(finish_voting_task(api(), "tok-2", "v1")).at("myFinished"), true);
  EXPECT_EQ(error(end_voting_task(api(), "tok-2", "v1")), "voting end failed: HTTP 403 Forbidden");
  const auto ended = answer(end_voting_task(api(), "test-token", "v1"));
  EXPECT_EQ(ended.at("status"), "ended");

  // Each socket saw every change (start, join, three votes, finish, end) and ends on the ranking.
  for (BoardSocket* peer : {&a, &b}) {
    nlohmann::json last;
    // The start state was read from both sockets above, which leaves six: join, three votes,
    // finish and end. The refused requests push nothing, or the sixth state would not be the ended
    // one.
    for (int i = 0; i < 6; ++i) last = peer->next_voting();
    EXPECT_EQ(last.at("status"), "ended");
    // Candidate 202 has a vote from each user and 101 only the owner's, so 2 against 1 puts 202
    // first.
    EXPECT_EQ(last.at("ranking"), nlohmann::json::array({"202", "101"}));
    EXPECT_EQ(last.at("counts"), nlohmann::json({{"101", 1}, {"202", 2}}));
    // The pushed state and the answer to the end request carry the same revision, so they describe
    // the same change.
    EXPECT_EQ(last.at("rev"), ended.at("rev"));
    // Both cast votes: both have voted once it ended, though only one said so.
    std::vector<bool> done;
    for (const auto& p : last.at("participants")) done.push_back(p.at("done").get<bool>());
    EXPECT_EQ(done, (std::vector<bool>{true, true}));
  }
  EXPECT_EQ(answer(voting_state_task(api(), "tok-2", "v1")).at("myVotesUsed"), 1);
}

TEST_F(VotingTasks, RequestsAndFailureTexts) {
  // A board without a voting is a success with the status "none", not a 404.
  EXPECT_EQ(answer(voting_state_task(api(), "test-token", "v1")).at("status"), "none");
  const auto get = requests_to("/boards/v1/voting").back();
  EXPECT_EQ(get.at("method"), "GET");
  EXPECT_EQ(get.at("body"), "");
  // One candidate with three votes each is refused with 422. Two candidates with one vote are
  // accepted next, and repeating that request gives 409 because a voting is already running.
  EXPECT_EQ(error(start_voting_task(api(), "test-token", "v1", {"101"}, 3, 2, true)),
            "voting start failed: HTTP 422 Unprocessable Entity");
  (void)answer(start_voting_task(api(), "test-token", "v1", {"101", "202"}, 1, 2, true));
  EXPECT_EQ(error(start_voting_task(api(), "test-token", "v1", {"101", "202"}, 1, 2, true)),
            "voting start failed: HTTP 409 Conflict");
  // u2 never joined this voting, so there is nothing for that user to finish.
  EXPECT_EQ(error(finish_voting_task(api(), "tok-2", "v1")), "voting finish failed: HTTP 403 Forbidden");
  (void)answer(finish_voting_task(api(), "test-token", "v1"));
  const auto finish = requests_to("/boards/v1/voting/finish").back();
  // With nothing to say, this POST still sends an empty JSON object and its content type, whereas
  // the GET above has no body.
  EXPECT_EQ(finish.at("body"), "{}");
  EXPECT_EQ(finish.at("headers").at("content-type"), "application/json");
  (void)answer(cast_vote_task(api(), "test-token", "v1", "101"));
  // The voting allows one vote per user and the line above used it, even after the user had
  // finished. The conflict therefore comes from the spent vote.
  EXPECT_EQ(error(cast_vote_task(api(), "test-token", "v1", "202")), "voting vote failed: HTTP 409 Conflict");

  fault({{"route", "GET /boards/v1/voting"}, {"body", "<html>"}, {"times", 1}});
  EXPECT_TRUE(error(voting_state_task(api(), "test-token", "v1")).starts_with("voting get json: "));
  // Any valid JSON is passed on as it is: the task checks that the body parses, not that it has
  // the shape of a voting state.
  fault({{"route", "GET /boards/v1/voting"}, {"body", "[1,2]"}, {"times", 1}});
  EXPECT_EQ(answer(voting_state_task(api(), "test-token", "v1")), nlohmann::json({1, 2}));
  EXPECT_TRUE(error(end_voting_task("http://127.0.0.1:1", "test-token", "v1")).starts_with("voting end request: "));
  EXPECT_EQ(error(voting_participation_task(api(), "tok-2", "nope", true)),
            "voting participation failed: HTTP 404 Not Found");
}

}  // namespace
}  // namespace tarvel::desktop
