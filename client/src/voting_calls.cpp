/*
 * Runs a vote on a board through the service's REST interface: starting, finishing, voting,
 * reading the state and joining or declining. The writing calls build a small JSON body and go
 * through voting_post, which adds path, token and error texts; reading sends no body and calls
 * json_call itself. Each returns the service's JSON answer or an error text.
 */
#include "tarvel/client/voting_calls.hpp"

#include "rest_call.hpp"

namespace tarvel::client {
namespace {

// rest is appended to "/voting", so it is either empty, which addresses the voting itself, or
// begins with a slash, as in "/finish". The LabelTexts temporary lives until json_call has
// returned, so texts pointing into it would stay valid for the call.
std::expected<nlohmann::json, std::string> voting_post(const ApiClient& client, std::string_view board_id,
                                                       std::string_view rest, const nlohmann::json& body,
                                                       std::string_view label) {
  auto request = request_with_json_body(
      with_bearer_auth(client.request("POST", board_path(board_id, "/voting" + std::string(rest))), client), body);
  return json_call(client, request, LabelTexts(label).texts());
}

}  // namespace

std::expected<nlohmann::json, std::string> start_voting(const ApiClient& client, std::string_view board_id,
                                                        const VotingStart& start) {
  const nlohmann::json body = {{"anonymous", start.anonymous},
                               {"candidateIds", start.candidate_ids},
                               {"minutes", start.minutes},
                               {"votesPerParticipant", start.votes_per_participant}};
  return voting_post(client, board_id, "", body, "voting start");
}

std::expected<nlohmann::json, std::string> finish_voting(const ApiClient& client, std::string_view board_id) {
  // json::object() is written as {}, while a default json value would be written as null.
  return voting_post(client, board_id, "/finish", nlohmann::json::object(), "voting finish");
}

std::expected<nlohmann::json, std::string> cast_vote(const ApiClient& client, std::string_view board_id,
                                                     std::string_view candidate) {
  // The nested braces make a JSON object with one key, {"candidate": ...}, not an array.
  return voting_post(client, board_id, "/vote", {{"candidate", candidate}}, "voting vote");
}

std::expected<nlohmann::json, std::string> get_voting(const ApiClient& client, std::string_view board_id) {
  return json_call(client, with_bearer_auth(client.request("GET", board_path(board_id, "/voting")), client),
                   LabelTexts("voting get").texts());
}

std::expected<nlohmann::json, std::string> set_voting_participation(const ApiClient& client, std::string_view board_id,
                                                                    bool join) {
  // Declining is sent as an answer of its own, so false still makes a request.
  return voting_post(client, board_id, "/participation", {{"status", join ? "joined" : "declined"}},
                     "voting participation");
}

}  // namespace tarvel::client
