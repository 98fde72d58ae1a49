#pragma once
// Lenient JSON lookups shared by the readers that skip what does not fit
// instead of reporting it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tarvel::utils {

// A non-negative JSON integer, whatever its stored signedness; floats,
// negatives and other kinds give none.
std::optional<std::uint64_t> json_unsigned(const nlohmann::json& value);

// The member of an object, or null when the value is no object or lacks it.
const nlohmann::json* json_member(const nlohmann::json& object, std::string_view key);

// The members named by `keys` (sorted, each once) into `found`, one slot per key and null where
// the object lacks it or the value is no object: one walk over the object's members, each looked
// for among the keys. A reader of many optional members pays one lookup per member it has
// instead of one per member it might have.
void json_members(const nlohmann::json& object, std::span<const std::string_view> keys,
                  std::span<const nlohmann::json*> found);

// A number member narrowed to f32; a missing member or one of another kind gives `fallback`.
// A number that is not finite as an f32 (NaN, an infinity, beyond ±FLT_MAX) is no number: it
// gives `fallback` too, and a warning naming the key.
float json_number_or(const nlohmann::json& object, std::string_view key, float fallback);
// The same for a member already found (null when missing); `key` names it in the warning.
float json_number_or(const nlohmann::json* value, std::string_view key, float fallback);
// The same, for callers that cannot name the member; the warning says "a number".
float json_number_or(const nlohmann::json* value, float fallback);

// The value as an f32 under the same rule, none when it is no number or not finite as an f32
// (then with the warning naming `key`).
std::optional<float> json_f32_number(const nlohmann::json& value, std::string_view key);
std::optional<float> json_f32_number(const nlohmann::json* value, std::string_view key);
// A member of an object under that rule.
std::optional<float> json_f32_member(const nlohmann::json& object, std::string_view key);

// An f32 as a JSON number; null for a NaN or an infinity, which JSON cannot hold.
nlohmann::json json_f32(float value);

// A string member; none when the value is no object or the member is missing or no string.
std::optional<std::string> json_string_member(const nlohmann::json& object, std::string_view key);

}  // namespace tarvel::utils
