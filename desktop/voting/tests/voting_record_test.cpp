/*
 * Checks the merge rules of a voting record and the defaults of its queries. The merge tests feed
 * states through apply_voting_update as user "me" at a fixed time, then look at the stored
 * session, revision and invitation flag. The query tests mostly write the state directly, so they
 * can hold shapes that the merge would refuse or that mix good and mistyped keys.
 */
#include "tarvel/desktop/voting/voting_record.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace tarvel::desktop {
namespace {

using nlohmann::json;

// Far larger than the 900000 ms limit for ended results, so an "endsAt" of 0 is long past.
constexpr double kNow = 10'000'000'000.0;
constexpr double kMinute = 60'000.0;

// Carries no "myStatus", so for a user other than the starter it is an invitation not yet
// answered. It ends two minutes after kNow.
json active_state(const char* session, double rev, const char* started_by = "org") {
  return {{"status", "active"}, {"sessionId", session}, {"rev", rev}, {"startedBy", started_by},
          {"endsAt", kNow + 2 * kMinute}};
}

// Each case starts from an empty record and replays its states in order; the expected values
// describe the record after the last one. A cleared record shows as no session, rev 0 and no
// invitation.
TEST(VotingMerge, StatesMergeByRevisionAndSession) {
  struct Case {
    const char* what;
    std::vector<json> incoming;  // applied in order to a fresh record
    std::optional<std::string> session;
    double rev;
    bool invite_open;
  };
  // 14 minutes are 840000 ms, inside the limit of 900000; the copy below moves to 960000 ms,
  // outside it. The two differ in nothing else.
  json ended_14 = {{"status", "ended"}, {"sessionId", "s2"}, {"rev", 1}, {"endsAt", kNow - 14 * kMinute}};
  json ended_16 = ended_14;
  ended_16["endsAt"] = kNow - 16 * kMinute;
  json answered = active_state("s1", 1);
  answered["myStatus"] = "joined";
  const std::vector<Case> cases{
      {"a new session started by someone else invites", {active_state("s1", 1)}, "s1", 1, true},
      {"an equal revision of the stored session is ignored",
       {active_state("s1", 4), json{{"status", "active"}, {"sessionId", "s1"}, {"rev", 4}, {"startedBy", "x"}}},
       "s1", 4, true},
      {"the starter is never invited", {active_state("s1", 1, "me")}, "s1", 1, false},
      {"a state that already carries myStatus does not invite", {answered}, "s1", 1, false},
      {"no rev and no session while nothing is stored is ignored", {json{{"status", "active"}}}, std::nullopt, 0,
       false},
      {"an ended state of another session from 14 minutes ago is shown", {ended_14}, "s2", 1, false},
      {"one from 16 minutes ago is not", {ended_16}, std::nullopt, 0, false},
      {"an unknown status clears", {active_state("s1", 1), json{{"status", "paused"}}}, std::nullopt, 0, false},
      {"null clears", {active_state("s1", 1), json(nullptr)}, std::nullopt, 0, false},
      {"a state that is no object clears", {active_state("s1", 1), json("active")}, std::nullopt, 0, false},
      {"an ended state of the stored session ends it whenever it ended",
       {active_state("s1", 1), json{{"status", "ended"}, {"sessionId", "s1"}, {"rev", 2}, {"endsAt", 0}}}, "s1", 2,
       false},
  };
  for (const Case& c : cases) {
    VotingRecord voting;
    // The user is "me" while active_state defaults to "org" as starter, so the cases invite unless
    // another rule stops it.
    for (const json& v : c.incoming) apply_voting_update(voting, v, "me", kNow);
    EXPECT_EQ(voting_session_id(voting), c.session) << c.what;
    EXPECT_EQ(voting.rev, c.rev) << c.what;
    EXPECT_EQ(voting.invite_open, c.invite_open) << c.what;
  }
}

// Sends revisions 3, 2 and 5 of one session: the 2 must be dropped whole and the 5 merged key by
// key.
TEST(VotingMerge, ANewerStateOfTheSameSessionUpdatesOnlyTheKeysItCarries) {
  VotingRecord voting;
  json first = active_state("s1", 3);
  first["counts"] = {{"1", 2}};
  first["extra"] = "kept";
  apply_voting_update(voting, first, "me", kNow);
  // Lowered by hand so that the last check can tell whether a later merge raises it again.
  voting.invite_open = false;  // the user answered meanwhile
  apply_voting_update(voting, {{"status", "active"}, {"sessionId", "s1"}, {"rev", 2}, {"counts", {{"1", 9}}}}, "me",
                      kNow);
  EXPECT_EQ(voting.state->at("counts").at("1"), 2) << "a lower revision changes nothing";
  // Leaves out "startedBy" and "extra", which therefore have to come from the stored state.
  apply_voting_update(voting, {{"status", "active"}, {"sessionId", "s1"}, {"rev", 5}, {"counts", {{"1", 7}}}}, "me",
                      kNow);
  EXPECT_EQ(voting.state->at("counts").at("1"), 7);
  EXPECT_EQ(voting.state->at("extra"), "kept");
  EXPECT_EQ(voting.state->at("startedBy"), "org");
  EXPECT_EQ(voting.rev, 5);
  // The merged state still names "org" as starter and has no "myStatus", so it is the matching
  // session alone that holds the invitation back.
  EXPECT_FALSE(voting.invite_open) << "a second state of the stored session does not invite again";
}

// Covers the two ids that outlive the state: one for results the user closed, one for an
// invitation already answered.
TEST(VotingMerge, ClosedResultsNeverComeBackAndAnsweredInvitationsStayAnswered) {
  VotingRecord voting;
  const json ended = {{"status", "ended"}, {"sessionId", "s1"}, {"rev", 9}, {"endsAt", kNow}};
  // Nothing is stored yet, so this passes as another session's result; it ended 0 ms ago, within
  // the limit.
  apply_voting_update(voting, ended, "me", kNow);
  ASSERT_EQ(voting_status(voting), "ended");
  // What closing the results does to the record.
  voting.closed_results_session_id = voting_session_id(voting);
  voting.state.reset();
  voting.rev = 0;
  // With the state gone and rev back at 0, neither the age nor the revision would stop this state;
  // the closed session id does.
  apply_voting_update(voting, ended, "me", kNow);
  EXPECT_EQ(voting.state, std::nullopt);
  // The extra parentheses keep the commas of the braced JSON from splitting the macro's arguments.
  EXPECT_EQ(voting_setting_json(voting), (json{{"status", "none"}}));

  VotingRecord answered;
  answered.answered_session_id = "s3";
  // The answered id stops the invitation but not the state, which is stored in full as the last
  // check shows.
  apply_voting_update(answered, active_state("s3", 1), "me", kNow);
  EXPECT_FALSE(answered.invite_open);
  EXPECT_EQ(voting_setting_json(answered), active_state("s3", 1));
}

TEST(VotingQueries, DefaultsForMissingOrMistypedKeys) {
  VotingRecord none;
  EXPECT_EQ(voting_status(none), "none");
  EXPECT_EQ(voting_started_by(none), "");
  // A record without state has no starter, so even an empty user id must not match.
  EXPECT_FALSE(is_voting_starter(none, ""));
  EXPECT_FALSE(is_voting_anonymous(none));
  EXPECT_EQ(voting_votes_per_participant(none), 0u);
  EXPECT_EQ(voting_remaining_text(none, kNow), "0:00");
  EXPECT_TRUE(voting_participants(none).empty());
  EXPECT_TRUE(voting_results(none).empty());
  EXPECT_EQ(voting_organiser_name(none), std::nullopt);

  VotingRecord odd;
  // Each of the first three values has a wrong type: a number for a text, a text for a boolean,
  // and 2.0, which JSON holds as floating point and not as an integer. "startedBy" stays readable
  // beside them.
  odd.state = json{{"status", 3}, {"anonymous", "true"}, {"votesPerParticipant", 2.0}, {"startedBy", "u"}};
  EXPECT_EQ(voting_status(odd), "none");
  EXPECT_FALSE(is_voting_anonymous(odd));
  EXPECT_EQ(voting_votes_per_participant(odd), 0u);
  EXPECT_TRUE(is_voting_starter(odd, "u"));
}

TEST(VotingQueries, RemainingTimeReadsMinutesAndTwoDigitSeconds) {
  struct Case {
    double left_ms;
    const char* text;
  };
  // 100 ms left rounds up to a whole second, a time already past stops at zero, and an hour stays
  // in minutes.
  const std::vector<Case> cases{{125'000, "2:05"}, {59'000, "0:59"}, {3'600'000, "60:00"}, {0, "0:00"},
                                {-5'000, "0:00"},  {100, "0:01"}};
  for (const Case& c : cases) {
    VotingRecord voting;
    voting.state = json{{"status", "active"}, {"endsAt", kNow + c.left_ms}};
    EXPECT_EQ(voting_remaining_text(voting, kNow), c.text) << c.left_ms;
  }
  VotingRecord ended;
  ended.state = json{{"status", "ended"}, {"endsAt", kNow + 60'000}};
  EXPECT_EQ(voting_remaining_secs(ended, kNow), 0u) << "only an active voting has time left";
}

TEST(VotingQueries, ParticipantsAreTheJoinedEntries) {
  VotingRecord voting;
  // Of the four entries, "b" has not joined and the last is no object, so two remain. Entry "c"
  // tests the defaults: no name gives "?", and the text "true" does not count as done.
  voting.state = json{{"participants",
                       {{{"userId", "a"}, {"name", "Анна"}, {"status", "joined"}, {"done", true}, {"avatar", "k"}},
                        {{"userId", "b"}, {"name", "Boris"}, {"status", "declined"}},
                        {{"userId", "c"}, {"status", "joined"}, {"done", "true"}},
                        "not an object"}}};
  const auto participants = voting_participants(voting);
  ASSERT_EQ(participants.size(), 2u);
  EXPECT_EQ(participants[0], (VotingParticipant{"Анна", "k", true}));
  EXPECT_EQ(participants[1], (VotingParticipant{"?", std::nullopt, false}));
  EXPECT_EQ(voting_finished_count(voting), 1u);
}

TEST(VotingQueries, ResultsRankByCountKeepingTheCandidateOrderAmongEquals) {
  VotingRecord voting;
  // The count of "15" is 2^32 + 2, so its low 32 bits are 2. That ranks the candidates 13 (4), 15
  // (2), 10 and 14 (1 each), then 11 (0).
  voting.state = json::parse(R"({
    "candidateIds": ["10", "11", 12, "13", "14", "15"],
    "counts": {"10": 1, "11": 3.0, "13": 4, "14": 1, "15": 4294967298},
    "voters": {"13": ["a", "ghost", 5, "b"], "10": "a", "14": ["b"]},
    "participants": [{"userId": "a", "name": "Анна", "status": "declined"}, {"userId": "b"}]
  })");
  const auto results = voting_results(voting);
  ASSERT_EQ(results.size(), 5u) << "a candidate id that is no string is skipped";
  // Voter "a" is named although declined, "ghost" has no entry and "b" has no name, which makes
  // two "?"; the number 5 is skipped.
  EXPECT_EQ(results[0], (VotingResult{"13", 4, {"Анна", "?", "?"}}));
  EXPECT_EQ(results[1], (VotingResult{"15", 2, {}})) << "a count wider than 32 bits keeps its low bits";
  EXPECT_EQ(results[2], (VotingResult{"10", 1, {}})) << "voters that are no array give no names";
  EXPECT_EQ(results[3], (VotingResult{"14", 1, {"?"}})) << "equal counts keep the candidate order";
  EXPECT_EQ(results[4], (VotingResult{"11", 0, {}})) << "a count of 3.0 counts as 0";
}

}  // namespace
}  // namespace tarvel::desktop
