#pragma once
// Lenient readers of single fields of the service's JSON objects: a missing or mistyped field
// gives the default, never an error. All but `json_f32_field` accept an absent object (a null
// pointer), which reads like an absent field.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tarvel::desktop::network {

std::string json_string_field_or_empty(const nlohmann::json* object, std::string_view key);
// The field when it is a string, even an empty one; else `fallback`.
std::string json_string_field_or(const nlohmann::json* object, std::string_view key, std::string_view fallback);
// The field when it is a non-empty string; else `fallback`.
std::string json_string_field_or_string(const nlohmann::json* object, std::string_view key, const std::string& fallback);
bool json_bool_field(const nlohmann::json* object, std::string_view key);
// A number truncated toward zero and saturated to the i32 range (NaN: 0); 0 otherwise.
std::int32_t json_i32_field(const nlohmann::json* object, std::string_view key);
// A number rounded half away from zero and saturated (NaN: 0); `fallback` otherwise.
std::int32_t json_rounded_i32_field_or(const nlohmann::json* object, std::string_view key, std::int32_t fallback);
float json_f32_field(const nlohmann::json& object, std::string_view key);

// The string elements of an array, in order; others are skipped.
std::vector<std::string> next_json_string_element(const nlohmann::json& array);
// The first element that is a non-negative integer written without fraction or exponent.
std::optional<std::uint64_t> json_array_find(const nlohmann::json& array);

}  // namespace tarvel::desktop::network
