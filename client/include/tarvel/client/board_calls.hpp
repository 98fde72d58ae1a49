#pragma once
// REST calls on one board. Each sends the bearer token and returns its failure as text:
// "<label> request: {}", "<label> failed: HTTP {}", "<label> json: {}".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/client/api_client.hpp"

namespace tarvel::client {

// GET /boards/{id}: the board record. Label "board".
std::expected<nlohmann::json, std::string> get_board(const ApiClient& client, std::string_view board_id);
// PATCH /boards/{id} {"title"}; any 2xx is success, the body is not read. Label "board patch".
std::expected<void, std::string> patch_board(const ApiClient& client, std::string_view board_id,
                                             std::string_view title);
// POST /boards/{id}/view {"x","y","zoom"}; failures are not reported.
void save_board_view(const ApiClient& client, std::string_view board_id, float x, float y, float zoom);
// GET /boards/{id}/members: the array's elements; a value that is no array gives none. Label "members".
std::expected<std::vector<nlohmann::json>, std::string> list_board_members(const ApiClient& client,
                                                                           std::string_view board_id);
// POST /boards/{id}/members {"role","user_id"}. Label "add member".
std::expected<void, std::string> add_board_member(const ApiClient& client, std::string_view board_id,
                                                  std::string_view user_id, std::string_view role);
// POST /boards/{id}/voting/end {}: the voting state. Label "voting end".
std::expected<nlohmann::json, std::string> end_voting(const ApiClient& client, std::string_view board_id);
// GET /boards/{id}/files/presign?key=...: the answer's string "url" ("presign: no url" without one).
std::expected<std::string, std::string> presign_file(const ApiClient& client, std::string_view board_id,
                                                     std::string_view object_key);
// POST /boards/{id}/favorite without a body: the service flips the mark. Texts "favorite: {}",
// "favorite failed: HTTP {}".
std::expected<void, std::string> toggle_board_favorite(const ApiClient& client, std::string_view board_id);
// DELETE /boards/{id}. Texts "delete: {}", "delete failed: HTTP {}".
std::expected<void, std::string> delete_board(const ApiClient& client, std::string_view board_id);
// GET /boards/{id}/export: the backup's bytes, never empty. Texts "export: {}", "export failed:
// HTTP {}", "export bytes: {}" ("export bytes: empty body" for a 2xx without a body).
std::expected<std::vector<std::uint8_t>, std::string> export_board(const ApiClient& client,
                                                                   std::string_view board_id);
// GET /boards/{id}/export/image?format={}[&max_px={}]: the rendered file's bytes, never empty.
// Texts "export request: {}", "export failed: HTTP {} {}" (the status, then the service's
// body as text), "export bytes: {}".
std::expected<std::vector<std::uint8_t>, std::string> export_board_image(const ApiClient& client,
                                                                         std::string_view board_id,
                                                                         std::string_view format,
                                                                         std::optional<std::uint32_t> max_px);
// presign_file with its key beside the result, for callers that presign many keys at once.
std::pair<std::string, std::expected<std::string, std::string>> presign_asset_key(const ApiClient& client,
                                                                                  std::string_view board_id,
                                                                                  std::string object_key);

}  // namespace tarvel::client
