#pragma once
// REST calls of a board's voting; every answer is the whole voting state, returned unread.
// `end_voting` is with the other board calls.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/client/api_client.hpp"

namespace tarvel::client {

struct VotingStart {
  std::vector<std::string> candidate_ids;
  std::int64_t votes_per_participant = 0;
  std::int64_t minutes = 0;
  bool anonymous = false;
};

// POST /boards/{id}/voting {"anonymous","candidateIds","minutes","votesPerParticipant"}. Label
// "voting start".
std::expected<nlohmann::json, std::string> start_voting(const ApiClient& client, std::string_view board_id,
                                                        const VotingStart& start);
// POST /boards/{id}/voting/finish {}. Label "voting finish".
std::expected<nlohmann::json, std::string> finish_voting(const ApiClient& client, std::string_view board_id);
// POST /boards/{id}/voting/vote {"candidate"}. Label "voting vote".
std::expected<nlohmann::json, std::string> cast_vote(const ApiClient& client, std::string_view board_id,
                                                     std::string_view candidate);
// GET /boards/{id}/voting. Label "voting get".
std::expected<nlohmann::json, std::string> get_voting(const ApiClient& client, std::string_view board_id);
// POST /boards/{id}/voting/participation {"status": "joined" or "declined"}. Label "voting
// participation".
std::expected<nlohmann::json, std::string> set_voting_participation(const ApiClient& client, std::string_view board_id,
                                                                    bool join);

}  // namespace tarvel::client
