/*
 * Carries out the two network steps of a Google sign-in. request_google_id_token trades an
 * authorization code for an id token at the token URL, and exchange_google_id_token trades that id
 * token for the service's own token. The caller carries the id token from one to the other. Both
 * ask for the body of a refusal and let refusal_or_json turn the outcome into JSON or an error
 * text.
 */
#include "tarvel/client/google_calls.hpp"

#include "tarvel/utils/json.hpp"

#include "json_text.hpp"
#include "tarvel/utils/net/http_status.hpp"

namespace tarvel::client {
namespace {

// A 2xx answer's body as JSON; otherwise "<label>: HTTP {}: {}" with the status and the body
// as text (empty when unreadable).
std::expected<nlohmann::json, std::string> refusal_or_json(const std::expected<HttpSent, std::string>& sent,
                                                           std::string_view label) {
  const std::string prefix(label);
  // The wording after the label tells the stages apart: " request: " for no answer, ": HTTP " for
  // a refused status, " json: " for a body that cannot be read or parsed.
  if (!sent) return std::unexpected(prefix + " request: " + sent.error());
  const HttpResponse& response = sent->response;
  if (response.status < 200 || response.status > 299) {
    const std::string body = sent->body_error ? std::string() : response.body;
    return std::unexpected(prefix + ": HTTP " + utils::net::http_status_text(response.status) + ": " + body);
  }
  // Tested before parsing, so that a broken-off body is reported with its read error and not as
  // bad JSON.
  if (sent->body_error) return std::unexpected(prefix + " json: " + *sent->body_error);
  auto value = parse_json_text(response.body);
  if (!value) return std::unexpected(prefix + " json: " + value.error());
  return value;
}

// Copies the timeouts and the CA file only. new_api_client also turns cookies on; here that
// setting keeps its default.
utils::net::HttpClientOptions plain_options(const ApiClientOptions& options) {
  utils::net::HttpClientOptions out;
  out.connect_timeout = options.connect_timeout;
  out.request_timeout = options.request_timeout;
  out.ca_file = options.ca_file;
  return out;
}

}  // namespace

// Not interchangeable with percent_encode_component: here a space becomes '+', '*' is kept and '~'
// is escaped, so "a b~" gives "a+b%7E".
std::string form_url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const bool kept = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
                      b == '.' || b == '_' || b == '*';
    if (kept) {
      out.push_back(c);
    } else if (b == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
  return out;
}

std::expected<std::string, std::string> request_google_id_token(const GoogleTokenRequest& request,
                                                                const ApiClientOptions& options) {
  auto http = utils::net::HttpClient::create(plain_options(options));
  if (!http) return std::unexpected("google token request: " + http.error());
  // Each value is encoded on its own, since a raw '&' or '=' in a code or redirect address would
  // be read as the start of another field.
  std::string body = "grant_type=authorization_code&client_id=" + form_url_encode(request.client_id) +
                     "&code=" + form_url_encode(request.code) + "&code_verifier=" +
                     form_url_encode(request.code_verifier) + "&redirect_uri=" + form_url_encode(request.redirect_uri);
  // The field is left out when there is no secret, which differs from sending it empty.
  if (request.client_secret) body += "&client_secret=" + form_url_encode(*request.client_secret);
  HttpRequest post;
  post.method = "POST";
  post.url = request.token_url;
  post.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  post.body = std::move(body);
  post.max_body = options.max_json_body;
  post.read_error_body = true;
  auto value = refusal_or_json((*http)->send(post), "google token");
  if (!value) return std::unexpected(std::move(value.error()));
  // An answer that is not an object goes straight to end(), so it shares one error with a missing
  // id_token and one that is not a string.
  const auto it = value->is_object() ? value->find("id_token") : value->end();
  if (!value->is_object() || it == value->end() || !it->is_string())
    return std::unexpected(std::string("google token: no id_token"));
  return it->get<std::string>();
}

std::expected<std::string, std::string> exchange_google_id_token(std::string_view api_base, std::string_view id_token,
                                                                 const ApiClientOptions& options) {
  auto client = new_api_client(api_base, std::nullopt, options);
  if (!client) return std::unexpected("exchange request: " + client.error());
  // No bearer token is added: this client was made without one, and the id token in the body is
  // what the service gets to go by.
  auto request = request_with_json_body(client->request("POST", "oauth/google/exchange"), {{"id_token", id_token}});
  request.read_error_body = true;
  auto value = refusal_or_json(client->send(request), "exchange");
  if (!value) return std::unexpected(std::move(value.error()));
  if (!value->is_object()) return std::unexpected(std::string("exchange: no token"));
  // "token" wins when present, whatever it holds.
  auto it = value->find("token");
  // The second name is tried only when "token" is absent. {"token": null, "access_token": "x"}
  // therefore ends in "no token".
  if (it == value->end()) it = value->find("access_token");
  if (it == value->end() || !it->is_string()) return std::unexpected(std::string("exchange: no token"));
  return it->get<std::string>();
}

}  // namespace tarvel::client
