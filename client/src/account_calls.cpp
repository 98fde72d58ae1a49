/*
 * Builds the signed-in user's account requests (profile, picture, password, preferences, support
 * report), sends them through the ApiClient and turns each answer into a value or an error text.
 * Requests carry the bearer token and take one of two body forms: small JSON objects, or multipart
 * forms put together from the two part helpers. Most calls leave sending and status checks to the
 * shared REST helpers and only supply the error prefixes. The support report sends its request
 * itself, because its error text also quotes the answer's body.
 */
#include "tarvel/client/account_calls.hpp"

#include "json_text.hpp"
#include "rest_call.hpp"
#include "tarvel/utils/net/http_status.hpp"

namespace tarvel::client {
namespace {

utils::net::FormPart text_part(std::string name, std::string text) {
  utils::net::FormPart part;
  part.name = std::move(name);
  part.text = std::move(text);
  return part;
}

// Passes on the file and its size as given, without reading it here. The content type stays at its
// default, so a caller that knows it must set it on the part afterwards, as upload_avatar does.
utils::net::FormPart file_part(std::string name, const UploadFile& file, std::string_view file_name) {
  utils::net::FormPart part;
  part.name = std::move(name);
  part.file_name = std::string(file_name);
  part.file = file.file;
  part.file_size = file.size;
  return part;
}

}  // namespace

std::expected<nlohmann::json, std::string> get_me(const ApiClient& client) {
  return json_call(client, with_bearer_auth(client.request("GET", "me"), client), LabelTexts("me").texts());
}

// All three names go out on every call, so an empty argument is sent as an empty string, not left
// out. A caller changing one name must pass the current values of the other two.
std::expected<void, std::string> patch_profile(const ApiClient& client, std::string_view user_id,
                                               std::string_view username, std::string_view first_name,
                                               std::string_view last_name) {
  auto request = request_with_json_body(
      with_bearer_auth(client.request("PATCH", segment_path("users", user_id)), client),
      {{"first_name", first_name}, {"last_name", last_name}, {"username", username}});
  return status_call(client, request, {"profile patch: ", "profile patch failed: HTTP ", ""});
}

// Errors come only from send_checked. Once that succeeds, an unreadable body, a non-object or a
// missing or non-string URL gives success with no value: {"profile_picture_url": null} yields
// none, while an empty string is returned as it is.
std::expected<std::optional<std::string>, std::string> upload_avatar(const ApiClient& client, std::string_view user_id,
                                                                     const UploadFile& picture,
                                                                     std::string_view file_name,
                                                                     std::string_view content_type) {
  auto request = with_bearer_auth(client.request("POST", segment_path("users", user_id, "/profile-picture")), client);
  request.form.push_back(file_part("profile_picture", picture, file_name));
  // back() is the picture part just added, so this must come before any further push_back.
  request.form.back().content_type = std::string(content_type);
  auto sent = send_checked(client, request, {"avatar upload: ", "avatar upload failed: HTTP ", ""});
  if (!sent) return std::unexpected(std::move(sent.error()));
  if (sent->body_error) return std::optional<std::string>{};
  const auto value = parse_json_text(sent->response.body);
  if (!value || !value->is_object()) return std::optional<std::string>{};
  const auto url = value->find("profile_picture_url");
  if (url == value->end() || !url->is_string()) return std::optional<std::string>{};
  return std::optional<std::string>(url->get<std::string>());
}

std::expected<void, std::string> change_password(const ApiClient& client, std::string_view current_password,
                                                 std::string_view new_password) {
  auto request = request_with_json_body(
      with_bearer_auth(client.request("POST", "users/current/change-password"), client),
      {{"current_password", current_password}, {"new_password", new_password}});
  return status_call(client, request, {"change password: ", "change password failed: HTTP ", ""});
}

std::expected<nlohmann::json, std::string> get_preferences(const ApiClient& client) {
  return json_call(client, with_bearer_auth(client.request("GET", "users/current/preferences"), client),
                   {"preferences request: ", "preferences failed: HTTP ", "prefs json: "});
}

std::expected<void, std::string> send_support_report(const ApiClient& client, const SupportReport& report) {
  auto request = with_bearer_auth(client.request("POST", "support/reports"), client);
  request.read_error_body = true;  // the service's own words about a refusal go into the text
  request.form.push_back(text_part("source", "desktop"));
  request.form.push_back(text_part("what_did_you_do", report.steps));
  request.form.push_back(text_part("expected", report.expected));
  request.form.push_back(text_part("actual", report.actual));
  request.form.push_back(text_part("include_board_link", report.include_board_link ? "true" : "false"));
  request.form.push_back(text_part("context_json", report.context_json));
  // Without a URL the part is left out altogether, not sent empty. Attachments then share one
  // field name: two files make two "attachments" parts, in list order.
  if (report.board_url) request.form.push_back(text_part("board_url", *report.board_url));
  for (const SupportAttachment& a : report.attachments) request.form.push_back(file_part("attachments", a.file, a.file_name));
  auto sent = client.send(request);
  if (!sent) return std::unexpected("support report request: " + sent.error());
  const long status = sent->response.status;
  // Any 2xx counts as accepted, so 204 succeeds and 304 fails. A body that could not be read
  // matters only on the failure path.
  if (status < 200 || status > 299) {
    std::string text = "support report failed: HTTP " + utils::net::http_status_text(status);
    // The body is quoted only when it was read without error and is not empty; otherwise the text
    // ends after the status.
    if (!sent->body_error && !sent->response.body.empty()) text += ": " + sent->response.body;
    return std::unexpected(std::move(text));
  }
  return {};
}

}  // namespace tarvel::client
