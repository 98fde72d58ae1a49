#pragma once
// The HTTP requests and responses of the REST client. A request that could not be built (a
// header value with a control character, a body that cannot be serialised) carries its
// failure and is never sent: sending it fails at once with that text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::client {

struct HttpHeader {
  std::string name;
  std::string value;
  bool sensitive = false;  // never printed by any log or debug output
};

struct HttpRequest {
  std::string method;  // "GET", "POST", "PATCH"
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<std::string> body;
  std::optional<std::string> failure;  // set when building the request failed

  // The first header of that name (ASCII case-insensitive), or none.
  const HttpHeader* header(std::string_view name) const;
};

struct HttpResponse {
  long status = 0;
  std::vector<HttpHeader> headers;  // in arrival order, names as sent
  std::string body;                 // only read for statuses 200-299

  const HttpHeader* header(std::string_view name) const;
  // Every header of that name, in order.
  std::vector<const HttpHeader*> headers_named(std::string_view name) const;
};

// Whether every byte is visible ASCII (0x20-0x7E) or a tab.
bool is_visible_ascii(std::string_view text);

}  // namespace tarvel::client
