#pragma once
// REST calls about the signed-in user: the profile, its picture, the password, the colour
// preferences, and the support report. Each sends the bearer token.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/client/api_client.hpp"
#include "tarvel/client/dashboard_calls.hpp"

namespace tarvel::client {

// GET /me: the whole answer. Label "me".
std::expected<nlohmann::json, std::string> get_me(const ApiClient& client);
// PATCH /users/{id} {"first_name","last_name","username"}. Texts "profile patch: {}",
// "profile patch failed: HTTP {}".
std::expected<void, std::string> patch_profile(const ApiClient& client, std::string_view user_id,
                                               std::string_view username, std::string_view first_name,
                                               std::string_view last_name);
// POST /users/{id}/profile-picture, multipart: the file part "profile_picture" with its name
// and content type, streamed from the open file. The answer's string "profile_picture_url"
// when it has one (a body that is not JSON is still success). Texts "avatar upload: {}",
// "avatar upload failed: HTTP {}".
std::expected<std::optional<std::string>, std::string> upload_avatar(const ApiClient& client, std::string_view user_id,
                                                                     const UploadFile& picture,
                                                                     std::string_view file_name,
                                                                     std::string_view content_type);
// POST /users/current/change-password {"current_password","new_password"}. Texts "change
// password: {}", "change password failed: HTTP {}".
std::expected<void, std::string> change_password(const ApiClient& client, std::string_view current_password,
                                                 std::string_view new_password);
// GET /users/current/preferences: the whole answer. Texts "preferences request: {}",
// "preferences failed: HTTP {}", "prefs json: {}".
std::expected<nlohmann::json, std::string> get_preferences(const ApiClient& client);

struct SupportAttachment {
  std::string file_name;
  UploadFile file;
};
struct SupportReport {
  std::string steps;
  std::string expected;
  std::string actual;
  bool include_board_link = false;
  std::string context_json;
  std::optional<std::string> board_url;  // sent only when given
  std::vector<SupportAttachment> attachments;
};
// POST /support/reports, multipart: "source" ("desktop"), "what_did_you_do", "expected",
// "actual", "include_board_link", "context_json", then "board_url" when given, then one
// "attachments" file part each. Texts "support report request: {}", "support report failed:
// HTTP {}" followed by ": " and the service's body when it sent one.
std::expected<void, std::string> send_support_report(const ApiClient& client, const SupportReport& report);

}  // namespace tarvel::client
