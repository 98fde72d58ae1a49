/*
 * Builds and sends HTTP requests to one service, and holds the text helpers the other calls use. A
 * request is passed by value through a chain: ApiClient::request sets method, URL and body cap,
 * with_bearer_auth and request_with_json_body add to it, and send hands it to the HTTP client. A
 * problem found while building is stored in request.failure, and both later builders return such a
 * request untouched, so the first failure is the one that survives.
 */
#include "tarvel/client/api_client.hpp"

#include <charconv>
#include "tarvel/utils/json.hpp"


namespace tarvel::client {

HttpRequest ApiClient::request(std::string_view method, std::string_view path) const {
  HttpRequest r;
  r.method = std::string(method);
  // The slash is added here, so `path` comes without a leading one. new_api_client has already cut
  // trailing slashes from the base: base "x/api//" and path "boards" give "x/api/boards".
  r.url = base_url_ + "/" + std::string(path);
  // Every request starts with the JSON cap. Calls that fetch raw bytes replace max_body after this
  // and before sending.
  r.max_body = options_.max_json_body;
  return r;
}

std::expected<HttpSent, std::string> ApiClient::send(const HttpRequest& request) const {
  return http_->send(request);
}

std::expected<ApiClient, std::string> new_api_client(std::string_view base_url, std::optional<std::string> token,
                                                     const ApiClientOptions& options) {
  utils::net::HttpClientOptions http_options;
  http_options.cookies = true;
  http_options.connect_timeout = options.connect_timeout;
  http_options.request_timeout = options.request_timeout;
  http_options.ca_file = options.ca_file;
  auto http = utils::net::HttpClient::create(http_options);
  if (!http) return std::unexpected("http client: " + http.error());
  ApiClient client;
  client.http_ = std::move(*http);
  client.options_ = options;
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  client.base_url_ = std::string(base_url);
  client.token_ = std::move(token);
  return client;
}

// Without a token the request goes back unchanged, so the same chain also serves a client that is
// not signed in.
HttpRequest with_bearer_auth(HttpRequest request, const ApiClient& client) {
  if (request.failure || !client.token()) return request;
  const std::string& token = *client.token();
  for (const char c : token) {
    const auto b = static_cast<unsigned char>(c);
    // Control bytes other than tab would break the header line; a CR or LF in the token would end
    // it early. The unsigned cast matters where char is signed: bytes from 0x80 up would otherwise
    // be negative and count as below 0x20.
    if ((b < 0x20 && b != '\t') || b == 0x7F) {
      request.failure = "builder error: failed to parse header value";
      return request;
    }
  }
  request.headers.push_back({"Authorization", "Bearer " + token, true});
  return request;
}

HttpRequest request_with_json_body(HttpRequest request, const nlohmann::json& value) {
  if (request.failure) return request;
  try {
    // dump throws when a string in the value is not valid UTF-8. The catch turns that into a
    // request failure, so callers have no exception to handle.
    request.body = value.dump();
  } catch (const nlohmann::json::exception& e) {
    request.failure = std::string("builder error: ") + e.what();
    return request;
  }
  // A Content-Type that is already set stays, so the header is not sent twice.
  if (!request.header("Content-Type")) request.headers.push_back({"Content-Type", "application/json"});
  return request;
}

std::string percent_encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                            b == '-' || b == '.' || b == '_' || b == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      // High half first, then low half: '/' is 0x2F, so kHex[2] and kHex[15] give "%2F".
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

// Takes an optional single sign and then only decimal digits: "+5" is 5, while "", "-", " 5" and
// "5x" give nullopt. Values outside the signed 64-bit range give nullopt too, not a clamped
// number.
std::optional<std::int64_t> parse_int_value(std::string_view value) {
  if (!is_visible_ascii(value) || value.empty()) return std::nullopt;
  std::string_view digits = value;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parse the magnitude as unsigned so that -9223372036854775808 fits.
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // INT64_MIN is returned by name because its magnitude, 2^63, has no positive int64 counterpart
    // to negate.
    return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// An absent header and one that does not parse give the same error text.
std::expected<std::int64_t, std::string> parse_int_header(const HttpResponse& response, std::string_view name) {
  const HttpHeader* h = response.header(name);
  if (h) {
    if (auto v = parse_int_value(h->value)) return *v;
  }
  return std::unexpected("missing/invalid " + std::string(name) + " header");
}

}  // namespace tarvel::client
