#pragma once
// The one shape of every REST call: send, a status outside 200-299 is a failure with the
// status text, then the body as JSON; each failure worded with the call's label.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/utils/json.hpp"

#include "tarvel/client/api_client.hpp"

namespace tarvel::client {

struct CallTexts {
  std::string_view request;  // "board request: "
  std::string_view failed;   // "board failed: HTTP "
  std::string_view json;     // "board json: "
};

// The three texts of one operation label: "<label> request: ", "<label> failed: HTTP ",
// "<label> json: ".
struct LabelTexts {
  std::string request, failed, json;
  explicit LabelTexts(std::string_view label);
  CallTexts texts() const { return {request, failed, json}; }
};

// "{collection}/{id}{rest}" with the id percent-encoded as one path segment.
std::string segment_path(std::string_view collection, std::string_view id, std::string_view rest = {});

// "boards/{id}{rest}": the id is one path segment, so a "/", "?" or "#" in it must not move
// the request elsewhere.
std::string board_path(std::string_view board_id, std::string_view rest = {});

// Sends and checks the status; the body stays unread in the result.
std::expected<HttpSent, std::string> send_checked(const ApiClient& client, const HttpRequest& request,
                                                         const CallTexts& texts);
std::expected<nlohmann::json, std::string> json_call(const ApiClient& client, const HttpRequest& request,
                                                     const CallTexts& texts);
std::expected<void, std::string> status_call(const ApiClient& client, const HttpRequest& request,
                                             const CallTexts& texts);

// The body of a checked response as JSON, or the json failure text.
std::expected<nlohmann::json, std::string> read_json_body(const HttpSent& sent, const CallTexts& texts);

// The body of a checked response as raw bytes, or "<label> bytes: {}" (an empty body too).
std::expected<std::vector<std::uint8_t>, std::string> read_bytes_body(const HttpSent& sent, std::string_view bytes_text);

// The elements of an array; any other value gives an empty list.
std::vector<nlohmann::json> array_elements(nlohmann::json value);

}  // namespace tarvel::client
