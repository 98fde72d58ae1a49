// Voting through `update`: the setup's bounds, the start request on the stand-in, and the
// overlay state handed to the board when results close.
#include <gtest/gtest.h>

#include "board_session_fixture.hpp"
#include "families.hpp"
#include "tarvel/desktop/state/message_service_payloads.hpp"
#include "tarvel/core/tools/host_settings.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

class Voting : public testing::BoardSessionTest {
 protected:
  void SetUp() override {
    BoardSessionTest::SetUp();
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
  a.id = 4294967296;
  b.id = 12;
  state.selection = std::vector{a};
  EXPECT_TRUE(update(state, Message::StartVoting{}).actions().empty());  // one is not enough
  EXPECT_FALSE(state.voting.setup_open);

  state.selection->push_back(b);
  service.clear_requests();
  auto answers = run(update(state, Message::StartVoting{}));
  std::vector<std::string> bodies;
  for (const json& r : service.requests())
    if (r.at("target") == "/boards/vote/voting") bodies.push_back(r.at("body"));
  EXPECT_EQ(bodies, std::vector<std::string>{
                        R"({"anonymous":true,"candidateIds":["4294967296","12"],"minutes":2,"votesPerParticipant":3})"});
  ASSERT_EQ(answers.size(), 1u);
  update(state, std::move(answers[0]));

  update(state, Message::CloseVotingResults{});
  EXPECT_FALSE(state.voting.state);
  EXPECT_EQ(state.voting.rev, 0);
  const auto* settings = host().world.resources().get<core::HostSettings>();
  ASSERT_TRUE(settings && settings->get("voting"));
  EXPECT_EQ(*settings->get("voting"), (json{{"status", "none"}}));

  // An error leaves the panel as it was.
  state.voting.state = json{{"status", "active"}, {"sessionId", "s1"}};
  update(state, Message::VotingResponse{std::unexpected(std::string("voting failed: HTTP 500"))});
  EXPECT_EQ(state.voting.state->value("sessionId", ""), "s1");
}

TEST(VotingUpdate, StatesOfTheSameSessionMustBeNewer) {
  VotingView voting;
  apply_voting_update(voting, json{{"status", "active"}, {"sessionId", "s"}, {"rev", 2}, {"startedBy", "u2"}}, "u1", 0);
  EXPECT_TRUE(voting.prompt_open);
  EXPECT_EQ(voting.rev, 2);
  apply_voting_update(voting, json{{"status", "active"}, {"sessionId", "s"}, {"rev", 2}, {"x", 1}}, "u1", 0);
  EXPECT_FALSE(voting.state->contains("x"));
  voting.answered_session = "s";
  apply_voting_update(voting, json{{"status", "active"}, {"sessionId", "s"}, {"rev", 3}, {"startedBy", "u2"}}, "u1", 0);
  EXPECT_FALSE(voting.prompt_open);
  apply_voting_update(voting, json{{"status", "none"}}, "u1", 0);
  EXPECT_FALSE(voting.state);
}

}  // namespace
}  // namespace tarvel::desktop
