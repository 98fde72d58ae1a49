// Voting through `update`: the setup's bounds, the start request on the stand-in, and the
// overlay state handed to the board when results close.
#include <gtest/gtest.h>

#include "board_session_fixture.hpp"
#include "families.hpp"
#include "tarvel/desktop/board/snapshot.hpp"
#include "tarvel/desktop/network/voting_tasks.hpp"
#include "tarvel/desktop/state/message_service_payloads.hpp"
#include "tarvel/core/tools/host_settings.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

class Voting : public testing::BoardSessionTest {
 protected:
  void SetUp() override {
    BoardSessionTest::SetUp();
    // Set after the base SetUp, because the shared update fixture unsets TARVEL_API while it sets
    // up.
    set_env("TARVEL_API", service.base_url());
  }
};

TEST_F(Voting, SetupValuesStayWithinTheirBounds) {
  AppState state;
  EXPECT_EQ(state.voting.votes_per_participant, 3);
  EXPECT_EQ(state.voting.minutes, 2);
  EXPECT_TRUE(state.voting.anonymous);
  struct Case {
    std::int32_t sent, votes, minutes;
  };
  // Each number is sent to both setters, which clamp it: votes to 1..20, minutes to 1..60. So 25
  // gives 20 votes but 25 minutes, 61 gives 20 and 60, and both 0 and -4 give 1 and 1.
  const std::vector<Case> cases = {{0, 1, 1}, {-4, 1, 1}, {1, 1, 1}, {25, 20, 25}, {61, 20, 60}, {59, 20, 59}, {7, 7, 7}};
  for (const Case& c : cases) {
    update(state, Message::SetVotesPerParticipant{c.sent});
    update(state, Message::SetVotingMinutes{c.sent});
    EXPECT_EQ(state.voting.votes_per_participant, c.votes) << c.sent;
    EXPECT_EQ(state.voting.minutes, c.minutes) << c.sent;
  }
}

TEST_F(Voting, StartingSendsTheSelectedIdsAndClosingResultsClearsTheOverlay) {
  ASSERT_TRUE(open("vote"));
  AppState state;
  state.auth_token = "test-token";
  state.tabs.push_back(BoardTab{std::string("vote"), "Доска"});
  state.active_tab = 1;
  state.voting.setup_open = true;
  SelectedElement a, b;
  // 2^32 is one more than 32 bits can hold, so an id narrowed on its way to the request would
  // arrive as 0.
  a.id = 4294967296;
  b.id = 12;
  state.selection = std::vector{a};
  EXPECT_TRUE(update(state, Message::StartVoting{}).actions().empty());  // one is not enough
  EXPECT_FALSE(state.voting.setup_open);

  // With a second element selected the same message yields a request. Earlier requests are dropped
  // first, so that those read below come from this start.
  state.selection->push_back(b);
  service.clear_requests();
  auto answers = run(update(state, Message::StartVoting{}));
  std::vector<std::string> bodies;
  for (const json& r : service.requests())
    if (r.at("target") == "/boards/vote/voting") bodies.push_back(r.at("body"));
  // The bodies are compared as text, which also pins the ids as JSON strings in selection order.
  // The 2 minutes, 3 votes and anonymity are the setup's defaults, which this test leaves alone.
  EXPECT_EQ(bodies, std::vector<std::string>{
                        R"({"anonymous":true,"candidateIds":["4294967296","12"],"minutes":2,"votesPerParticipant":3})"});
  ASSERT_EQ(answers.size(), 1u);
  // The service's answer is applied first, so that closing has a voting to clear.
  update(state, std::move(answers[0]));

  update(state, Message::CloseVotingResults{});
  EXPECT_FALSE(state.voting.state);
  EXPECT_EQ(state.voting.rev, 0);
  const auto* settings = host().world.resources().get<core::HostSettings>();
  ASSERT_TRUE(settings && settings->get("voting"));
  // The board is handed an explicit "none" status; the key is not removed from its settings.
  EXPECT_EQ(*settings->get("voting"), (json{{"status", "none"}}));

  // An error leaves the panel as it was.
  state.voting.state = json{{"status", "active"}, {"sessionId", "s1"}};
  update(state, Message::VotingResponse{std::unexpected(std::string("voting failed: HTTP 500"))});
  EXPECT_EQ(state.voting.state->value("sessionId", ""), "s1");
}

// A starts a voting over two elements; B learns of it, is invited, joins and votes; A ends it;
// both see the ranking. B hears of each state by asking the service, as selecting the board does.
TEST_F(Voting, TwoUsersStartJoinVoteEndAndBothSeeTheRanking) {
  ASSERT_TRUE(open("vote2"));
  service.command({{"cmd", "user"}, {"token", "tok-b"}, {"id", "u-b"}, {"username", "Борис"}});
  auto user_state = [](const char* token) {
    AppState s;
    s.auth_token = token;
    s.tabs.push_back(BoardTab{std::string("vote2"), "Доска"});
    s.active_tab = 1;
    return s;
  };
  AppState a = user_state("test-token");
  AppState b = user_state("tok-b");
  // Each user's answers go through their own `update`, with their own id as the signed-in user.
  auto as_user = [&](AppState& s, const char* id, AppTask task) {
    // Both users share this one setting, so it is set only while the task runs and its answers are
    // applied. An `update` call written as the task argument has already run by then, before the
    // id is set.
    board::set_local_user_id(id);
    for (Message& m : run(std::move(task))) update(s, std::move(m));
    board::set_local_user_id("");
  };
  auto b_asks = [&] { as_user(b, "u-b", voting_state_task(service.base_url(), b.auth_token, "vote2")); };

  SelectedElement first, second;
  first.id = 21;
  second.id = 22;
  a.selection = std::vector{first, second};
  // Votes must be open for the ranking below to carry the voters' names.
  a.voting.anonymous = false;
  as_user(a, "u1", update(a, Message::StartVoting{}));
  ASSERT_TRUE(is_voting_active(a.voting));
  EXPECT_TRUE(is_voting_starter(a.voting, "u1"));
  EXPECT_FALSE(a.voting.invite_open) << "the starter is never invited";

  b_asks();
  ASSERT_TRUE(is_voting_active(b.voting));
  EXPECT_TRUE(b.voting.invite_open);
  // Joining is handled inside `update` itself, so the id is set by hand here and not left to
  // as_user.
  board::set_local_user_id("u-b");
  AppTask join = update(b, Message::JoinVoting{});
  EXPECT_FALSE(b.voting.invite_open);
  // The session counts as answered, and the invitation closes, as soon as the message is handled,
  // before the join request runs.
  EXPECT_EQ(b.voting.answered_session_id, voting_session_id(a.voting));
  as_user(b, "u-b", std::move(join));
  EXPECT_TRUE(is_voting_ballot_open(b.voting));
  EXPECT_EQ(voting_votes_per_participant(b.voting), 3u);
  // A vote is cast on the canvas; its request is what the tick sends for it.
  as_user(b, "u-b", cast_vote_task(service.base_url(), b.auth_token, "vote2", "22"));
  // Repeating a vote for the same element is allowed and uses up another one: 2 of the 3 are now
  // spent.
  as_user(b, "u-b", cast_vote_task(service.base_url(), b.auth_token, "vote2", "22"));
  EXPECT_EQ(voting_votes_used(b.voting), 2u);
  b_asks();
  EXPECT_FALSE(b.voting.invite_open) << "an answered invitation stays answered";

  as_user(a, "u1", update(a, Message::EndVoting{}));
  // A has the ended state from the answer to its own request, while B still holds the active one
  // until it asks.
  b_asks();
  for (AppState* s : {&a, &b}) {
    ASSERT_EQ(voting_status(s->voting), "ended");
    const auto ranking = voting_results(s->voting);
    ASSERT_EQ(ranking.size(), 2u);
    EXPECT_EQ(ranking[0].count, 2u) << "the element B voted for comes first";
    // One name per vote, not per voter, so B's two votes list the name twice. Element 21, with no
    // votes, still gets a row with count 0.
    EXPECT_EQ(ranking[0].voter_names, (std::vector<std::string>{"Борис", "Борис"}));
    EXPECT_EQ(ranking[1].count, 0u);
  }
}

TEST(VotingUpdate, StatesOfTheSameSessionMustBeNewer) {
  VotingRecord voting;
  // The session was started by u2 and the local user is u1, so the first state opens the
  // invitation.
  apply_voting_update(voting, json{{"status", "active"}, {"sessionId", "s"}, {"rev", 2}, {"startedBy", "u2"}}, "u1", 0);
  EXPECT_TRUE(voting.invite_open);
  EXPECT_EQ(voting.rev, 2);
  // Revision 2 again is not newer than the stored 2, so the state is dropped whole and its extra
  // key never shows up.
  apply_voting_update(voting, json{{"status", "active"}, {"sessionId", "s"}, {"rev", 2}, {"x", 1}}, "u1", 0);
  EXPECT_FALSE(voting.state->contains("x"));
  voting.answered_session_id = "s";  // what joining does
  voting.invite_open = false;
  // Revision 3 is newer, yet the invitation stays closed because session "s" is already the
  // answered one.
  apply_voting_update(voting, json{{"status", "active"}, {"sessionId", "s"}, {"rev", 3}, {"startedBy", "u2"}}, "u1", 0);
  EXPECT_FALSE(voting.invite_open);
  // A "none" status clears the state even though it carries neither a session id nor a revision.
  apply_voting_update(voting, json{{"status", "none"}}, "u1", 0);
  EXPECT_FALSE(voting.state);
}

}  // namespace
}  // namespace tarvel::desktop
