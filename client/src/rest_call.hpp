#pragma once
// The one shape of every REST call: send, a status outside 200-299 is a failure with the
// status text, then the body as JSON; each failure worded with the call's label.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tarvel/client/api_client.hpp"

namespace tarvel::client {

struct CallTexts {
  std::string_view request;  // "board request: "
  std::string_view failed;   // "board failed: HTTP "
  std::string_view json;     // "board json: "
};

// Sends and checks the status; the body stays unread in the result.
std::expected<HttpSent, std::string> send_checked(const ApiClient& client, const HttpRequest& request,
                                                         const CallTexts& texts);
std::expected<nlohmann::json, std::string> json_call(const ApiClient& client, const HttpRequest& request,
                                                     const CallTexts& texts);
std::expected<void, std::string> status_call(const ApiClient& client, const HttpRequest& request,
                                             const CallTexts& texts);

// The body of a checked response as JSON, or the json failure text.
std::expected<nlohmann::json, std::string> read_json_body(const HttpSent& sent, const CallTexts& texts);

// The elements of an array; any other value gives an empty list.
std::vector<nlohmann::json> array_elements(nlohmann::json value);

}  // namespace tarvel::client
