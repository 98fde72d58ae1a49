/*
 * Makes the calls that concern a single board: its data, title, view, members, voting, files and
 * exports. They build a request from the client, add the bearer token and, where needed, a JSON
 * body, and mostly pass it to a shared helper together with the texts that name the step that
 * failed. Failures come back as strings in std::expected; save_board_view is the exception and
 * reports nothing. No state is kept between calls.
 */
#include "tarvel/client/board_calls.hpp"

#include <cmath>

#include "rest_call.hpp"
#include "tarvel/utils/net/http_status.hpp"

namespace tarvel::client {
namespace {

// A 32-bit float as the exact 64-bit number it converts to; not finite: null.
nlohmann::json float_value(float v) {
  if (!std::isfinite(v)) return nullptr;
  // Widening is exact, so the JSON shows the float's true value: 0.1f is sent as
  // 0.10000000149011612.
  return static_cast<double>(v);
}

}  // namespace

std::expected<nlohmann::json, std::string> get_board(const ApiClient& client, std::string_view board_id) {
  // The three texts belong to the request, the refused status and the JSON body. Calls that read
  // no JSON leave the third one empty.
  return json_call(client, with_bearer_auth(client.request("GET", board_path(board_id)), client),
                   {"board request: ", "board failed: HTTP ", "board json: "});
}

std::expected<void, std::string> patch_board(const ApiClient& client, std::string_view board_id,
                                             std::string_view title) {
  // nlohmann reads a braced list of pairs that start with a string as an object, so this body is
  // {"title": …}. If the token was refused, request_with_json_body adds no body and the failure
  // travels on to the send.
  auto request = request_with_json_body(with_bearer_auth(client.request("PATCH", board_path(board_id)), client),
                                        {{"title", title}});
  return status_call(client, request, {"board patch: ", "board patch failed: HTTP ", ""});
}

// The result of the send is dropped on purpose, so a lost or refused save goes unnoticed by the
// caller. The call still waits for send to return.
void save_board_view(const ApiClient& client, std::string_view board_id, float x, float y, float zoom) {
  const nlohmann::json body = {{"x", float_value(x)}, {"y", float_value(y)}, {"zoom", float_value(zoom)}};
  (void)client.send(
      request_with_json_body(with_bearer_auth(client.request("POST", board_path(board_id, "/view")), client), body));
}

std::expected<std::vector<nlohmann::json>, std::string> list_board_members(const ApiClient& client,
                                                                           std::string_view board_id) {
  auto value = json_call(client, with_bearer_auth(client.request("GET", board_path(board_id, "/members")), client),
                         {"members request: ", "members failed: HTTP ", "members json: "});
  // The error already carries its prefix from json_call and is passed on as it is.
  if (!value) return std::unexpected(std::move(value.error()));
  return array_elements(std::move(*value));
}

// Role and user id are sent as given; nothing here checks them, so a bad value shows up only as a
// failure from the service.
std::expected<void, std::string> add_board_member(const ApiClient& client, std::string_view board_id,
                                                  std::string_view user_id, std::string_view role) {
  auto request = request_with_json_body(
      with_bearer_auth(client.request("POST", board_path(board_id, "/members")), client),
      {{"role", role}, {"user_id", user_id}});
  return status_call(client, request, {"add member request: ", "add member failed: HTTP ", ""});
}

std::expected<nlohmann::json, std::string> end_voting(const ApiClient& client, std::string_view board_id) {
  // The body is an empty object, not an absent one, so the request still carries "{}" and a JSON
  // content type.
  auto request = request_with_json_body(
      with_bearer_auth(client.request("POST", board_path(board_id, "/voting/end")), client), nlohmann::json::object());
  return json_call(client, request, {"voting end request: ", "voting end failed: HTTP ", "voting end json: "});
}

// The key becomes a query value and is percent-encoded for that: "a/b&c" turns into "a%2Fb%26c".
// Left raw, the '&' would start another parameter.
std::expected<std::string, std::string> presign_file(const ApiClient& client, std::string_view board_id,
                                                     std::string_view object_key) {
  auto value = json_call(
      client,
      with_bearer_auth(
          client.request("GET", board_path(board_id, "/files/presign?key=" + percent_encode_component(object_key))),
          client),
      {"presign request: ", "presign failed: HTTP ", "presign json: "});
  if (!value) return std::unexpected(std::move(value.error()));
  // An answer that is no object, has no "url", or has one that is not a string gives the same
  // error text.
  if (!value->is_object()) return std::unexpected(std::string("presign: no url"));
  const auto it = value->find("url");
  if (it == value->end() || !it->is_string()) return std::unexpected(std::string("presign: no url"));
  return it->get<std::string>();
}

// The request does not say which state is wanted, and the result holds no value, so the caller
// learns only that the call succeeded, not whether the board is now a favorite.
std::expected<void, std::string> toggle_board_favorite(const ApiClient& client, std::string_view board_id) {
  return status_call(client, with_bearer_auth(client.request("POST", board_path(board_id, "/favorite")), client),
                     {"favorite: ", "favorite failed: HTTP ", ""});
}

std::expected<void, std::string> delete_board(const ApiClient& client, std::string_view board_id) {
  return status_call(client, with_bearer_auth(client.request("DELETE", board_path(board_id)), client),
                     {"delete: ", "delete failed: HTTP ", ""});
}

std::expected<std::vector<std::uint8_t>, std::string> export_board(const ApiClient& client,
                                                                   std::string_view board_id) {
  auto request = with_bearer_auth(client.request("GET", board_path(board_id, "/export")), client);
  // ApiClient::request put the JSON cap on this request. It has to be replaced before the send, or
  // the export would be held to the limit meant for JSON answers.
  request.max_body = client.options().max_bytes_body;
  auto sent = send_checked(client, request, {"export: ", "export failed: HTTP ", ""});
  if (!sent) return std::unexpected(std::move(sent.error()));
  return read_bytes_body(*sent, "export bytes: ");
}

std::expected<std::vector<std::uint8_t>, std::string> export_board_image(const ApiClient& client,
                                                                         std::string_view board_id,
                                                                         std::string_view format,
                                                                         std::optional<std::uint32_t> max_px) {
  std::string path = board_path(board_id, "/export/image?format=") + percent_encode_component(format);
  // Without max_px the parameter is left out altogether. With format "png" and 2048 the path ends
  // in "/export/image?format=png&max_px=2048".
  if (max_px) path += "&max_px=" + std::to_string(*max_px);
  auto request = with_bearer_auth(client.request("GET", path), client);
  request.max_body = client.options().max_bytes_body;
  request.read_error_body = true;  // the service's words about a refusal are part of the text
  // Sent directly and not through send_checked, because the status check below puts the body of
  // the refusal into the error text.
  auto sent = client.send(request);
  if (!sent) return std::unexpected("export request: " + sent.error());
  const long status = sent->response.status;
  if (status < 200 || status > 299) {
    // An unreadable refusal body counts as empty.
    const std::string body = sent->body_error ? std::string() : sent->response.body;
    return std::unexpected("export failed: HTTP " + utils::net::http_status_text(status) + " " + body);
  }
  return read_bytes_body(*sent, "export bytes: ");
}

std::pair<std::string, std::expected<std::string, std::string>> presign_asset_key(const ApiClient& client,
                                                                                  std::string_view board_id,
                                                                                  std::string object_key) {
  // presign_file reads the key through a view, so it has to finish before the string is moved into
  // the result. Key and outcome return as a pair, which lets a caller with several requests match
  // each answer to its key, failures included.
  auto result = presign_file(client, board_id, object_key);
  return {std::move(object_key), std::move(result)};
}

}  // namespace tarvel::client
