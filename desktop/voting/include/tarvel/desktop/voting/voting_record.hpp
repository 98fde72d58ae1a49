#pragma once
// The voting session of a board as the application keeps it: the last state the service
// reported (merged by revision), and the local, never-shared parts of the voting UI (the setup
// form and what the user has dismissed). Everything the overlays show is derived from it on
// every redraw by the queries below; they never change the record and never fail.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/utils/json.hpp"

namespace tarvel::desktop {

// Selecting a board tab returns it to these defaults.
struct VotingRecord {
  std::string search;  // the organiser panel's participant filter
  std::optional<std::string> answered_session_id;        // invitation joined or declined
  std::optional<std::string> closed_results_session_id;  // results the user closed
  std::optional<nlohmann::json> state;                   // the service's voting state object
  double rev = 0;                                        // of `state`; 0 when none
  std::int64_t votes_per_participant = 3;                // 1..20
  std::int64_t minutes = 2;                              // 1..60
  bool setup_open = false;
  bool anonymous = true;
  bool invite_open = false;
  bool panel_closed = false;  // the ballot panel was dismissed
  bool participants_expanded = false;
};

struct VotingParticipant {
  std::string name;  // "?" without a string name
  std::optional<std::string> avatar;
  bool done = false;
  friend bool operator==(const VotingParticipant&, const VotingParticipant&) = default;
};

struct VotingResult {
  std::string candidate;  // the element's stable id, as "candidateIds" gives it
  std::uint32_t count = 0;
  std::vector<std::string> voter_names;
  friend bool operator==(const VotingResult&, const VotingResult&) = default;
};

// Merges a state from a voting response or the board's collaboration channel: an unknown
// status clears the record; results the user closed never come back; an ended state of
// another session is shown only within 15 minutes of its end; a state of the stored session
// applies only with a newer "rev" and overwrites just the keys it carries; a new active session
// started by someone else invites the user unless they already answered it.
void apply_voting_update(VotingRecord& voting, const nlohmann::json& incoming, std::string_view user_id, double now_ms);

// The plugin setting "voting": the stored state, or {"status": "none"}.
nlohmann::json voting_setting_json(const VotingRecord& voting);

std::optional<std::string> voting_session_id(const VotingRecord& voting);
std::string voting_started_by(const VotingRecord& voting);  // "" when absent
bool is_voting_starter(const VotingRecord& voting, std::string_view user_id);
std::string voting_status(const VotingRecord& voting);  // "none" without a string status
bool is_voting_active(const VotingRecord& voting);
bool is_voting_anonymous(const VotingRecord& voting);
std::uint64_t voting_votes_per_participant(const VotingRecord& voting);  // 0 unless an integer
// "myVotesUsed" when a non-negative integer, else 0.
std::uint64_t voting_votes_used(const VotingRecord& voting);
// The state's "myStatus" is "joined" and its "myFinished" is not true.
bool is_voting_ballot_open(const VotingRecord& voting);
// The "name" of the first participant entry (any status) whose "userId" is the organiser's.
std::optional<std::string> voting_organiser_name(const VotingRecord& voting);

// 0 unless active; otherwise the whole seconds to "endsAt", never below 0.
std::uint64_t voting_remaining_secs(const VotingRecord& voting, double now_ms);
// Minutes, a colon and two-digit seconds: 125 s read "2:05".
std::string voting_remaining_text(const VotingRecord& voting, double now_ms);

// The participants whose "status" is "joined", in array order.
std::vector<VotingParticipant> voting_participants(const VotingRecord& voting);
std::size_t voting_finished_count(const VotingRecord& voting);
// One result per string candidate id, by count, highest first; equal counts keep the order of
// "candidateIds".
std::vector<VotingResult> voting_results(const VotingRecord& voting);

}  // namespace tarvel::desktop
