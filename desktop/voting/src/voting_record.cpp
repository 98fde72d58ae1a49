/*
 * Merges incoming JSON voting states into one record and answers questions about the stored state
 * by reading its keys afresh on each call. apply_voting_update decides whether an incoming state
 * is merged, replaces the stored one, is dropped or wipes it; the queries take the record as
 * const. Key reads go through voting_member, which passes null along, so an empty record, a
 * missing key and a value of the wrong type all end in the same default instead of throwing.
 */
#include "tarvel/desktop/voting/voting_record.hpp"

#include <algorithm>
#include <utility>

#include "tarvel/desktop/timer/board_timer.hpp"

namespace tarvel::desktop {
namespace {

using nlohmann::json;

// Results of an unknown session are shown this long after their end.
constexpr double kEndedResultsShownMs = 900000.0;

// The result points into the object, so it holds only until that JSON is changed or replaced. Null
// in gives null out, which lets lookups be chained without a check between them.
const json* voting_member(const json* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  const auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

const json* stored_state(const VotingRecord& voting) { return voting.state ? &*voting.state : nullptr; }

std::optional<std::string> voting_text(const json* object, std::string_view key) {
  const json* value = voting_member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Zero stands for both a missing and a non-numeric value, so a state without "endsAt" counts as
// having ended at time 0.
double voting_number(const json* object, std::string_view key) {
  const json* value = voting_member(object, key);
  return value != nullptr && value->is_number() ? value->get<double>() : 0.0;
}

// A non-negative JSON integer, however the number was stored.
std::optional<std::uint64_t> voting_count(const json* value) {
  if (value == nullptr) return std::nullopt;
  // This test comes first because nlohmann's is_number_integer is also true for unsigned values,
  // and one above the int64 range must not pass through the signed read below.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return std::nullopt;
}

// The ids of answered and closed sessions stay, so a wiped session that arrives again is still
// recognised.
void clear_voting_state(VotingRecord& voting) {
  voting.state.reset();
  voting.rev = 0;
  voting.invite_open = false;
}

const json* participant_entries(const VotingRecord& voting) {
  const json* list = voting_member(stored_state(voting), "participants");
  return list != nullptr && list->is_array() ? list : nullptr;
}

// The first participant entry (any status) with this "userId".
const json* participant_with_id(const VotingRecord& voting, std::string_view user_id) {
  const json* list = participant_entries(voting);
  if (list == nullptr) return nullptr;
  // An entry without a string "userId" reads as nullopt, which equals no text, not even an empty
  // one.
  for (const json& entry : *list)
    if (voting_text(&entry, "userId") == user_id) return &entry;
  return nullptr;
}

}  // namespace

void apply_voting_update(VotingRecord& voting, const json& incoming, std::string_view user_id, double now_ms) {
  const std::optional<std::string> status = voting_text(&incoming, "status");
  if (!status || (*status != "active" && *status != "ended")) {
    clear_voting_state(voting);
    return;
  }
  const std::optional<std::string> session = voting_text(&incoming, "sessionId");
  const std::optional<std::string> stored_session = voting_session_id(voting);
  // Two missing ids also count as the same session, so a state with neither id nor rev, sent to an
  // empty record, falls to the revision test below (0 >= 0) and is ignored.
  const bool same = session == stored_session;
  if (*status == "ended") {
    // The session must be present here: otherwise an ended state without an id would match a
    // record in which no results were closed yet.
    if (session && session == voting.closed_results_session_id) {
      clear_voting_state(voting);
      return;
    }
    // Age matters only for a session that is not the stored one. Ended 14 minutes ago is 840000 ms
    // and is shown; 16 minutes is 960000 ms and clears the record.
    if (!same && now_ms - voting_number(&incoming, "endsAt") > kEndedResultsShownMs) {
      clear_voting_state(voting);
      return;
    }
  }
  const double rev = voting_number(&incoming, "rev");
  // Revisions are compared within one session only; another session replaces the stored state even
  // with a lower rev.
  if (same && voting.rev >= rev) return;

  json next;
  if (same && voting.state) {
    // The merge is shallow: a key such as "counts" is replaced whole, and keys absent from the
    // incoming state survive. A stored value that is no object gives way to an empty one, since it
    // cannot be indexed by key.
    next = voting.state->is_object() ? *voting.state : json::object();
    for (const auto& [key, value] : incoming.items()) next[key] = value;
  } else {
    next = incoming;
  }
  voting.state = std::move(next);
  voting.rev = rev;

  if (!is_voting_active(voting)) {
    voting.invite_open = false;
    return;
  }
  // Read from the merged state, so an answer known from an earlier update of the session still
  // counts. The flag is only ever raised here, which leaves an invitation already dismissed as it
  // is.
  const bool answered = voting_text(stored_state(voting), "myStatus").has_value();
  if (!answered && voting_started_by(voting) != user_id && !same && voting.answered_session_id != session)
    voting.invite_open = true;
}

json voting_setting_json(const VotingRecord& voting) {
  return voting.state ? *voting.state : json{{"status", "none"}};
}

std::optional<std::string> voting_session_id(const VotingRecord& voting) {
  return voting_text(stored_state(voting), "sessionId");
}

std::string voting_started_by(const VotingRecord& voting) {
  return voting_text(stored_state(voting), "startedBy").value_or("");
}

// Compares the optional text itself: voting_started_by gives "" for a missing starter, which would
// match an empty user id.
bool is_voting_starter(const VotingRecord& voting, std::string_view user_id) {
  return voting.state && voting_text(stored_state(voting), "startedBy") == user_id;
}

std::string voting_status(const VotingRecord& voting) {
  return voting_text(stored_state(voting), "status").value_or("none");
}

bool is_voting_active(const VotingRecord& voting) { return voting_status(voting) == "active"; }

bool is_voting_anonymous(const VotingRecord& voting) {
  const json* value = voting_member(stored_state(voting), "anonymous");
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::uint64_t voting_votes_per_participant(const VotingRecord& voting) {
  return voting_count(voting_member(stored_state(voting), "votesPerParticipant")).value_or(0);
}

std::uint64_t voting_votes_used(const VotingRecord& voting) {
  return voting_count(voting_member(stored_state(voting), "myVotesUsed")).value_or(0);
}

// Looks at the user's own keys alone, not at whether the voting is active; "myFinished" counts
// only as a real boolean true.
bool is_voting_ballot_open(const VotingRecord& voting) {
  const json* finished = voting_member(stored_state(voting), "myFinished");
  const bool done = finished != nullptr && finished->is_boolean() && finished->get<bool>();
  return voting_text(stored_state(voting), "myStatus") == "joined" && !done;
}

// Searches entries of any status, so an organiser who has not joined is still named.
std::optional<std::string> voting_organiser_name(const VotingRecord& voting) {
  return voting_text(participant_with_id(voting, voting_started_by(voting)), "name");
}

std::uint64_t voting_remaining_secs(const VotingRecord& voting, double now_ms) {
  if (!is_voting_active(voting)) return 0;
  return static_cast<std::uint64_t>(whole_seconds_left(voting_number(stored_state(voting), "endsAt"), now_ms));
}

std::string voting_remaining_text(const VotingRecord& voting, double now_ms) {
  const std::uint64_t secs = voting_remaining_secs(voting, now_ms);
  // 125 seconds give 2 and 5, hence "2:05". Minutes are not folded into hours: 3600 seconds read
  // "60:00".
  const std::uint64_t rest = secs % 60;
  return std::to_string(secs / 60) + (rest < 10 ? ":0" : ":") + std::to_string(rest);
}

std::vector<VotingParticipant> voting_participants(const VotingRecord& voting) {
  std::vector<VotingParticipant> out;
  const json* list = participant_entries(voting);
  if (list == nullptr) return out;
  for (const json& entry : *list) {
    if (voting_text(&entry, "status") != "joined") continue;
    const json* done = voting_member(&entry, "done");
    out.push_back({voting_text(&entry, "name").value_or("?"), voting_text(&entry, "avatar"),
                   done != nullptr && done->is_boolean() && done->get<bool>()});
  }
  return out;
}

std::size_t voting_finished_count(const VotingRecord& voting) {
  const auto participants = voting_participants(voting);
  return static_cast<std::size_t>(
      std::count_if(participants.begin(), participants.end(), [](const VotingParticipant& p) { return p.done; }));
}

std::vector<VotingResult> voting_results(const VotingRecord& voting) {
  std::vector<VotingResult> out;
  const json* state = stored_state(voting);
  const json* candidates = voting_member(state, "candidateIds");
  if (candidates == nullptr || !candidates->is_array()) return out;
  const json* counts = voting_member(state, "counts");
  const json* voters = voting_member(state, "voters");
  if (counts != nullptr && !counts->is_object()) counts = nullptr;
  if (voters != nullptr && !voters->is_object()) voters = nullptr;
  for (const json& candidate : *candidates) {
    if (!candidate.is_string()) continue;
    const std::string& id = candidate.get_ref<const std::string&>();
    VotingResult result;
    result.candidate = id;
    // Wider counts keep their low 32 bits.
    result.count = static_cast<std::uint32_t>(voting_count(voting_member(counts, id)).value_or(0));
    if (const json* names = voting_member(voters, id); names != nullptr && names->is_array()) {
      for (const json& voter : *names) {
        if (!voter.is_string()) continue;
        // The lookup ignores the entry's status, so a voter who is not among the joined
        // participants keeps their name; an unknown id becomes "?" and still takes a place in the
        // list.
        const json* entry = participant_with_id(voting, voter.get_ref<const std::string&>());
        result.voter_names.push_back(voting_text(entry, "name").value_or("?"));
      }
    }
    out.push_back(std::move(result));
  }
  // The sort must be stable so that candidates with equal counts stay in "candidateIds" order.
  std::stable_sort(out.begin(), out.end(), [](const VotingResult& a, const VotingResult& b) { return a.count > b.count; });
  return out;
}

}  // namespace tarvel::desktop
