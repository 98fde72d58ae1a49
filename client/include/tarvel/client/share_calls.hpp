#pragma once
// REST calls of the share dialog beyond the board's member list: the user search, removing a
// member, the link access and the embed code. Each sends the bearer token.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/client/api_client.hpp"

namespace tarvel::client {

// GET /users/search?q={}&limit={} with the query percent-encoded: the answer's elements (none
// for a non-array). Label "user search".
std::expected<std::vector<nlohmann::json>, std::string> search_users(const ApiClient& client, std::string_view query,
                                                                     std::uint32_t limit);
// DELETE /boards/{id}/members {"user_id"}; the body is not read. Label "remove member".
std::expected<void, std::string> remove_board_member(const ApiClient& client, std::string_view board_id,
                                                     std::string_view user_id);
// PATCH /boards/{id} {"link_access"}; the body is not read. Label "link access".
std::expected<void, std::string> set_link_access(const ApiClient& client, std::string_view board_id,
                                                 std::string_view access);
// GET /boards/{id}/embed: the string "token", none when the answer holds none. Texts "embed
// get request: {}", "embed get failed: HTTP {}", "embed json: {}".
std::expected<std::optional<std::string>, std::string> get_embed(const ApiClient& client, std::string_view board_id);
// POST /boards/{id}/embed without a body: the string "token" ("embed create: no token" without
// one). Label "embed create".
std::expected<std::string, std::string> create_embed(const ApiClient& client, std::string_view board_id);
// DELETE /boards/{id}/embed. Label "embed delete".
std::expected<void, std::string> delete_embed(const ApiClient& client, std::string_view board_id);

}  // namespace tarvel::client
