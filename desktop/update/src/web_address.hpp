#pragma once
// Pasted web addresses read the way browsers read them (the WHATWG URL rules), for the http
// and https schemes: what the embed editor keeps must be what a browser would load.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::desktop {

struct WebAddress {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded
  std::string host;      // serialised: lower-case domain, dotted IPv4 or "[v6]"
  std::optional<std::string> port;  // none for the scheme's default
  std::vector<std::string> path;    // percent-encoded segments; never empty
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  std::string serialise() const;
  std::string path_text() const;
};

enum class WebAddressError { Invalid, NotHttp };

struct WebAddressResult {
  std::optional<WebAddress> address;
  WebAddressError error = WebAddressError::Invalid;  // when `address` is none
};

// The address parsed; a valid address of another scheme is `NotHttp`.
WebAddressResult parse_web_address(std::string_view text);

// The value of the first pair named `name` of a query, decoded as form data.
std::optional<std::string> form_query_value(std::string_view query, std::string_view name);

// Form encoding of a value (space as "+"); `keep` holds the punctuation kept as is.
std::string form_encode(std::string_view text, std::string_view keep);

}  // namespace tarvel::desktop
