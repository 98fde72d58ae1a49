#pragma once
// JSON text from outside (service bodies, the pending-commit file): one value, whitespace
// around it, a repeated key keeps its last value, and at most 127 levels of nesting.

#include <expected>
#include <string>
#include <string_view>

#include "tarvel/utils/json.hpp"

namespace tarvel::client {

inline constexpr int kMaxJsonDepth = 127;

std::expected<nlohmann::json, std::string> parse_json_text(std::string_view text);

// Compact JSON text that never throws: strings that are not UTF-8 (a peer's bytes, a pasted
// text) have each invalid sequence written as U+FFFD.
std::string json_dump(const nlohmann::json& value);
// The same text appended to `out`.
void append_json(std::string& out, const nlohmann::json& value);
// The text json_dump gives for a JSON string of `text`, appended to `out`.
void append_json_string(std::string& out, std::string_view text);

}  // namespace tarvel::client
