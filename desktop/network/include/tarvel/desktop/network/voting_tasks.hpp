#pragma once
// The voting requests of a board; each ends in VotingResponse with the whole voting state the
// service answered, or the error text.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarvel/desktop/network/app_task.hpp"

namespace tarvel::desktop {

AppTask start_voting_task(std::string api_base, std::optional<std::string> token, std::string board_id,
                          std::vector<std::string> candidate_ids, std::int64_t votes_per_participant,
                          std::int64_t minutes, bool anonymous);
AppTask end_voting_task(std::string api_base, std::optional<std::string> token, std::string board_id);
AppTask finish_voting_task(std::string api_base, std::optional<std::string> token, std::string board_id);
AppTask cast_vote_task(std::string api_base, std::optional<std::string> token, std::string board_id,
                       std::string candidate);
AppTask voting_state_task(std::string api_base, std::optional<std::string> token, std::string board_id);
// Joining (true) or declining the running voting.
AppTask voting_participation_task(std::string api_base, std::optional<std::string> token, std::string board_id,
                                  bool join);

}  // namespace tarvel::desktop
