/*
 * Carries out REST requests in steps and puts the caller's own wording in front of each failure.
 * send_checked sends the request and lets only a 2xx status through; json_call then parses the
 * body, while status_call stops there. A caller that wants raw bytes follows send_checked with
 * read_bytes_body. A body that could not be read is recorded in body_error, so it becomes a
 * failure only where the body is used.
 */
#include "rest_call.hpp"

#include "json_text.hpp"
#include "tarvel/utils/net/http_status.hpp"

namespace tarvel::client {

LabelTexts::LabelTexts(std::string_view label)
    : request(std::string(label) + " request: "),
      failed(std::string(label) + " failed: HTTP "),
      json(std::string(label) + " json: ") {}

// Only the id is encoded; the collection and the rest go in as given, so the rest may hold
// slashes. "boards", "a/b" and "/embed" give "boards/a%2Fb/embed".
std::string segment_path(std::string_view collection, std::string_view id, std::string_view rest) {
  return std::string(collection) + "/" + percent_encode_component(id) + std::string(rest);
}

std::string board_path(std::string_view board_id, std::string_view rest) { return segment_path("boards", board_id, rest); }

std::expected<HttpSent, std::string> send_checked(const ApiClient& client, const HttpRequest& request,
                                                         const CallTexts& texts) {
  auto sent = client.send(request);
  if (!sent) return std::unexpected(std::string(texts.request) + sent.error());
  const long status = sent->response.status;
  // A redirect status that reaches this point is a failure too.
  if (status < 200 || status > 299) {
    return std::unexpected(std::string(texts.failed) + utils::net::http_status_text(status));
  }
  return sent;
}

std::expected<nlohmann::json, std::string> read_json_body(const HttpSent& sent, const CallTexts& texts) {
  // Checked before parsing, so the caller sees the read error rather than a misleading JSON syntax
  // error.
  if (sent.body_error) return std::unexpected(std::string(texts.json) + *sent.body_error);
  auto value = parse_json_text(sent.response.body);
  if (!value) return std::unexpected(std::string(texts.json) + value.error());
  return value;
}

std::expected<std::vector<std::uint8_t>, std::string> read_bytes_body(const HttpSent& sent,
                                                                   std::string_view bytes_text) {
  if (sent.body_error) return std::unexpected(std::string(bytes_text) + *sent.body_error);
  // A service that answers a file request with nothing has not produced the file.
  if (sent.response.body.empty()) return std::unexpected(std::string(bytes_text) + "empty body");
  const auto* data = reinterpret_cast<const std::uint8_t*>(sent.response.body.data());
  return std::vector<std::uint8_t>(data, data + sent.response.body.size());
}

std::expected<nlohmann::json, std::string> json_call(const ApiClient& client, const HttpRequest& request,
                                                     const CallTexts& texts) {
  auto sent = send_checked(client, request, texts);
  if (!sent) return std::unexpected(std::move(sent.error()));
  return read_json_body(*sent, texts);
}

// The body is not looked at, so a 2xx answer whose body could not be read still counts as success.
std::expected<void, std::string> status_call(const ApiClient& client, const HttpRequest& request,
                                             const CallTexts& texts) {
  auto sent = send_checked(client, request, texts);
  if (!sent) return std::unexpected(std::move(sent.error()));
  return {};
}

// Takes the value by value so that its elements can be moved out instead of copied.
std::vector<nlohmann::json> array_elements(nlohmann::json value) {
  std::vector<nlohmann::json> out;
  if (!value.is_array()) return out;
  out.reserve(value.size());
  for (auto& e : value) out.push_back(std::move(e));
  return out;
}

}  // namespace tarvel::client
