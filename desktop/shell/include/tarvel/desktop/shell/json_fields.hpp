#pragma once
// Lenient readers of members of the service's JSON records: what does not fit gives an empty
// result.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tarvel::desktop::shell {

// The string elements, in order, of the array member; anything else gives an empty list.
std::vector<std::string> json_string_array_field(const nlohmann::json& value, std::string_view key);

// A copy of the string member; anything else gives the empty string.
std::string json_text_field(const nlohmann::json& value, std::string_view key);

}  // namespace tarvel::desktop::shell
