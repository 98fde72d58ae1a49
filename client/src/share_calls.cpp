/*
 * Offers user search, member removal, link access and embed tokens as one function for each REST
 * call. Each builds its path, adds the bearer header and goes through json_call or status_call,
 * which word the failures. The embed reads share string_token, but they judge a missing token
 * differently: get_embed reports it as an empty optional, create_embed as an error.
 */
#include "tarvel/client/share_calls.hpp"

#include "rest_call.hpp"

namespace tarvel::client {
namespace {

std::optional<std::string> string_token(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find("token");
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::expected<std::vector<nlohmann::json>, std::string> search_users(const ApiClient& client, std::string_view query,
                                                                     std::uint32_t limit) {
  // Encoding keeps the query inside its parameter: "a&b" is sent as q=a%26b instead of starting a
  // second one.
  const std::string path = "users/search?q=" + percent_encode_component(query) + "&limit=" + std::to_string(limit);
  // texts() returns views into the temporary LabelTexts, which lives until this full expression
  // ends. Keeping the CallTexts in a variable would leave the views dangling.
  auto value = json_call(client, with_bearer_auth(client.request("GET", path), client), LabelTexts("user search").texts());
  if (!value) return std::unexpected(std::move(value.error()));
  // A successful answer that is not an array becomes an empty list, not an error.
  return array_elements(std::move(*value));
}

std::expected<void, std::string> remove_board_member(const ApiClient& client, std::string_view board_id,
                                                     std::string_view user_id) {
  // The path names only the board; the member to remove travels in the JSON body.
  auto request = request_with_json_body(
      with_bearer_auth(client.request("DELETE", board_path(board_id, "/members")), client), {{"user_id", user_id}});
  return status_call(client, request, LabelTexts("remove member").texts());
}

std::expected<void, std::string> set_link_access(const ApiClient& client, std::string_view board_id,
                                                 std::string_view access) {
  auto request = request_with_json_body(with_bearer_auth(client.request("PATCH", board_path(board_id)), client),
                                        {{"link_access", access}});
  return status_call(client, request, LabelTexts("link access").texts());
}

std::expected<std::optional<std::string>, std::string> get_embed(const ApiClient& client, std::string_view board_id) {
  auto value = json_call(client, with_bearer_auth(client.request("GET", board_path(board_id, "/embed")), client),
                         {"embed get request: ", "embed get failed: HTTP ", "embed json: "});
  if (!value) return std::unexpected(std::move(value.error()));
  // An empty optional inside a successful result means the answer held no string token; a failed
  // call has already returned its error.
  return string_token(*value);
}

std::expected<std::string, std::string> create_embed(const ApiClient& client, std::string_view board_id) {
  auto value = json_call(client, with_bearer_auth(client.request("POST", board_path(board_id, "/embed")), client),
                         LabelTexts("embed create").texts());
  if (!value) return std::unexpected(std::move(value.error()));
  auto token = string_token(*value);
  // A 2xx status is not enough here, because the caller is promised a token.
  if (!token) return std::unexpected(std::string("embed create: no token"));
  return std::move(*token);
}

std::expected<void, std::string> delete_embed(const ApiClient& client, std::string_view board_id) {
  return status_call(client, with_bearer_auth(client.request("DELETE", board_path(board_id, "/embed")), client),
                     LabelTexts("embed delete").texts());
}

}  // namespace tarvel::client
