#pragma once
// The client of the service's REST API: base URL, optional bearer token and an HTTP client
// with an in-memory cookie store. Every task that talks to the service builds its own and
// drops it when done; there is no process-wide client.
//
// Calls are blocking (libcurl); run them on a runtime's blocking pool, never on the frame
// thread. Every call has a connect time-out and a whole-request time-out, so a service that
// accepts and never answers cannot hang a caller.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/client/http.hpp"

namespace tarvel::client {

struct ApiClientOptions {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds request_timeout{60'000};
  // A PEM file of extra trusted certificates (a test CA); none: the system's trust store.
  std::optional<std::string> ca_file;
};

class HttpSession;

class ApiClient {
 public:
  const std::string& base_url() const { return base_url_; }
  const std::optional<std::string>& token() const { return token_; }
  void set_token(std::optional<std::string> token) { token_ = std::move(token); }

  // A request for base_url + "/" + path (path given without its leading slash).
  HttpRequest request(std::string_view method, std::string_view path) const;

  // Sends the request and waits for the response. The error is the transport failure text
  // (connection, TLS, time-out, a request that failed to build). Bodies of statuses outside
  // 200-299 are not read. A body that breaks off gives the response with body_error set.
  struct Sent {
    HttpResponse response;
    std::optional<std::string> body_error;
  };
  std::expected<Sent, std::string> send(const HttpRequest& request) const;

 private:
  friend std::expected<ApiClient, std::string> new_api_client(std::string_view, std::optional<std::string>,
                                                              const ApiClientOptions&);
  ApiClient() = default;

  std::string base_url_;
  std::optional<std::string> token_;
  std::shared_ptr<HttpSession> http_;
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
