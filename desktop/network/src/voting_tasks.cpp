/*
 * Builds the tasks for a vote on a board: starting, ending, finishing, casting, reading the state
 * and joining or leaving. They differ only in the client call, which each factory packs with its
 * arguments into a closure for voting_task. The answer or error text always arrives as
 * VotingResponse, so one handler can serve them all.
 */
#include "tarvel/desktop/network/voting_tasks.hpp"

#include <utility>

#include "tarvel/utils/json.hpp"

#include "blocking_task.hpp"
#include "client_call.hpp"
#include "tarvel/client/board_calls.hpp"
#include "tarvel/client/voting_calls.hpp"
#include "tarvel/desktop/state/message_service_payloads.hpp"

namespace tarvel::desktop {
namespace {

// The json is handed on unread, and the message names neither the call nor the board, so the
// handler has to get what it needs from the answer itself.
template <class Call>
AppTask voting_task(std::string api_base, std::optional<std::string> token, Call call) {
  return blocking_task(
      [api_base = std::move(api_base), token = std::move(token), call = std::move(call)] {
        return call_with_client(api_base, token, call);
      },
      [](std::expected<nlohmann::json, std::string> result) -> Message {
        return Message::VotingResponse{std::move(result)};
      });
}

}  // namespace

AppTask start_voting_task(std::string api_base, std::optional<std::string> token, std::string board_id,
                          std::vector<std::string> candidate_ids, std::int64_t votes_per_participant,
                          std::int64_t minutes, bool anonymous) {
  // Filled by position. votes_per_participant and minutes have the same type, so swapping them
  // would still compile and send wrong numbers.
  client::VotingStart start{std::move(candidate_ids), votes_per_participant, minutes, anonymous};
  return voting_task(std::move(api_base), std::move(token),
                     [board_id = std::move(board_id), start = std::move(start)](const client::ApiClient& c) {
                       return client::start_voting(c, board_id, start);
                     });
}

// end_voting and finish_voting are separate client calls with the same arguments, so the compiler
// will not notice if the two are confused.
AppTask end_voting_task(std::string api_base, std::optional<std::string> token, std::string board_id) {
  return voting_task(std::move(api_base), std::move(token), [board_id = std::move(board_id)](const client::ApiClient& c) {
    return client::end_voting(c, board_id);
  });
}

AppTask finish_voting_task(std::string api_base, std::optional<std::string> token, std::string board_id) {
  return voting_task(std::move(api_base), std::move(token), [board_id = std::move(board_id)](const client::ApiClient& c) {
    return client::finish_voting(c, board_id);
  });
}

// Both strings move into the closure, which must own them because the vote is sent after this
// function returns.
AppTask cast_vote_task(std::string api_base, std::optional<std::string> token, std::string board_id,
                       std::string candidate) {
  return voting_task(std::move(api_base), std::move(token),
                     [board_id = std::move(board_id), candidate = std::move(candidate)](const client::ApiClient& c) {
                       return client::cast_vote(c, board_id, candidate);
                     });
}

// A read comes back by the same message as the changes, so a refresh needs no handling of its own.
AppTask voting_state_task(std::string api_base, std::optional<std::string> token, std::string board_id) {
  return voting_task(std::move(api_base), std::move(token), [board_id = std::move(board_id)](const client::ApiClient& c) {
    return client::get_voting(c, board_id);
  });
}

// One task serves both directions: join is copied into the closure and passed on, true to take
// part and false to leave.
AppTask voting_participation_task(std::string api_base, std::optional<std::string> token, std::string board_id,
                                  bool join) {
  return voting_task(std::move(api_base), std::move(token), [board_id = std::move(board_id), join](const client::ApiClient& c) {
    return client::set_voting_participation(c, board_id, join);
  });
}

}  // namespace tarvel::desktop
