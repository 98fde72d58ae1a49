#pragma once
// The client of the service's REST API: base URL, optional bearer token and an HTTP client
// with an in-memory cookie store. Every task that talks to the service builds its own and
// drops it when done; there is no process-wide client.
//
// Calls are blocking; run them on a runtime's blocking pool, never on the frame thread. One
// client may send from several threads at once; its transfers share its connections and its
// cookie store.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/utils/net/http_client.hpp"

namespace tarvel::client {

using utils::net::HttpHeader;
using utils::net::HttpRequest;
using utils::net::HttpResponse;
using utils::net::HttpSent;
using utils::net::is_visible_ascii;

struct ApiClientOptions {
  // None: the library's defaults (no time-out of the client's own).
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> request_timeout;
  // Answers longer than these are not read on: JSON answers, and the bytes of documents
  // and their updates.
  std::size_t max_json_body = 16u << 20;
  std::size_t max_bytes_body = 256u << 20;
  // A PEM file of extra trusted certificates (a test CA); none: the system's trust store.
  std::optional<std::string> ca_file;
};

class ApiClient {
 public:
  const std::string& base_url() const { return base_url_; }
  const std::optional<std::string>& token() const { return token_; }
  void set_token(std::optional<std::string> token) { token_ = std::move(token); }

  const ApiClientOptions& options() const { return options_; }

  // A request for base_url + "/" + path (path given without its leading slash), its answer
  // limited to max_json_body; a call that reads document bytes sets max_body to
  // options().max_bytes_body.
  HttpRequest request(std::string_view method, std::string_view path) const;

  // Sends the request and waits for the response. The error is the transport failure text
  // (connection, TLS, time-out, a request that failed to build). Bodies of statuses outside
  // 200-299 are not read. A body that breaks off or passes its limit gives the response with
  // body_error set.
  std::expected<HttpSent, std::string> send(const HttpRequest& request) const;

 private:
  friend std::expected<ApiClient, std::string> new_api_client(std::string_view, std::optional<std::string>,
                                                              const ApiClientOptions&);
  ApiClient() = default;

  std::string base_url_;
  std::optional<std::string> token_;
  ApiClientOptions options_;
  std::shared_ptr<const utils::net::HttpClient> http_;
};

// Base URL with every trailing slash removed. Fails with "http client: {}" when the HTTP
// client cannot be built.
std::expected<ApiClient, std::string> new_api_client(std::string_view base_url, std::optional<std::string> token,
                                                     const ApiClientOptions& options = {});

// Adds "Authorization: Bearer <token>" (sensitive) when the client has a token. A token that
// is no valid header value turns the request into a failed one.
HttpRequest with_bearer_auth(HttpRequest request, const ApiClient& client);

// The value as compact JSON (keys sorted); Content-Type application/json unless one is set.
HttpRequest request_with_json_body(HttpRequest request, const nlohmann::json& value);

// RFC 3986 unreserved bytes kept, every other byte as %XX (upper-case hex).
std::string percent_encode_component(std::string_view text);

// The first header of that name as a decimal i64: optional sign, digits, nothing else.
// Error: "missing/invalid {name} header".
std::expected<std::int64_t, std::string> parse_int_header(const HttpResponse& response, std::string_view name);

// The i64 a header value reads as under parse_int_header's rule, or none.
std::optional<std::int64_t> parse_int_value(std::string_view value);

}  // namespace tarvel::client
