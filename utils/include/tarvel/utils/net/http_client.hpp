#pragma once
// The one HTTP client of the program (libcurl underneath, never in this header). Each client
// owns one transfer engine driven by one thread of its own: any number of threads may send
// at once, and its connections (and, when enabled, its cookie store) are shared by all its
// transfers without ever being touched by two threads.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::utils::net {

struct HttpHeader {
  std::string name;
  std::string value;
  bool sensitive = false;  // never printed by any log or debug output
};

// One part of a multipart/form-data body: a text value, or a file's contents streamed from
// an already opened file (so a file that cannot be opened fails before anything is sent).
struct FormPart {
  std::string name;
  std::string text;  // a text part's value
  // A file part: the file name it is sent under, the open file read from its position when
  // the part was made, and its size in bytes.
  std::optional<std::string> file_name;
  std::shared_ptr<std::FILE> file;
  std::uint64_t file_size = 0;
  std::optional<std::string> content_type;  // a file part's own type, when it names one
};

// A request that could not be built (a header value with a control character, a body that
// cannot be serialised) carries its failure and is never sent: sending it fails at once.
struct HttpRequest {
  std::string method;  // "GET", "POST", "PATCH"
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;
  // A multipart/form-data body (with a generated boundary), sent instead of `body` when set.
  std::vector<FormPart> form;
  std::optional<std::string> failure;  // set when building the request failed
  // Bodies longer than this (after decoding) are not read on, and an unencoded answer whose
  // Content-Length says more is refused before its body; none: no limit.
  std::optional<std::size_t> max_body;
  // For URLs from documents and peers: http and https only (redirects too), and connections
  // only to addresses is_public_address allows unless the URL's host is_own_host
  // (peer_address.hpp). A refused address fails the transfer: "address not allowed: {ip}".
  bool peer_address_rule = false;
  // Also read the body of a status outside 200-299, for callers that show the service's
  // own words about a refusal.
  bool read_error_body = false;

  // The first header of that name (ASCII case-insensitive), or none.
  const HttpHeader* header(std::string_view name) const;
};

struct HttpResponse {
  long status = 0;
  std::vector<HttpHeader> headers;  // in arrival order, names as sent
  std::string body;                 // only read for statuses 200-299, unless the request asks

  const HttpHeader* header(std::string_view name) const;
  // Every header of that name, in order.
  std::vector<const HttpHeader*> headers_named(std::string_view name) const;
};

// Whether every byte is visible ASCII (0x20-0x7E) or a tab.
bool is_visible_ascii(std::string_view text);

// Unset fields keep the library's defaults.
struct HttpClientOptions {
  bool cookies = false;  // an in-memory cookie store for the life of the client
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> request_timeout;  // the whole transfer, body included
  std::optional<std::chrono::seconds> idle_timeout;           // idle connections older than this are not reused
  std::optional<long> max_idle_connections;                   // idle connections kept, all hosts together
  std::optional<std::string> ca_file;  // extra trusted certificates (a test CA); none: the system's store
};

// A response whose head arrived. body_error: the body broke off, timed out or exceeded the
// request's max_body; the body is then incomplete.
struct HttpSent {
  HttpResponse response;
  std::optional<std::string> body_error;
  bool body_too_large = false;  // body_error is the request's max_body being exceeded
};

class HttpClient {
 public:
  // Error: the transfer engine could not be set up.
  static std::expected<std::shared_ptr<HttpClient>, std::string> create(const HttpClientOptions& options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Blocks until the response and its body are in. The error is the transport failure (no
  // response head; the library's text and its detail joined by " -> ") or the request's own
  // failure. Redirects are followed; a redirect whose target fails is a transport failure.
  // Bodies of statuses outside 200-299 are not read.
  std::expected<HttpSent, std::string> send(const HttpRequest& request) const;

  struct Engine;

 private:
  explicit HttpClient(std::unique_ptr<Engine> engine);
  std::unique_ptr<Engine> engine_;
};

}  // namespace tarvel::utils::net
