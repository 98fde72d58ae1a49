/*
 * Reads optional members from JSON without throwing on a wrong type: a missing or unsuitable value
 * comes back as null, nullopt or the caller's fallback. The float readers funnel into one function
 * that checks the range and logs what it turns down, and the overloads taking an object or a
 * pointer only find the value first.
 */
#include "tarvel/utils/json_access.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <string>

#include "tarvel/utils/json.hpp"

#include "tarvel/utils/log.hpp"

namespace tarvel::utils {
namespace {

// dump() writes NaN and infinities as null, which would hide the bad value in the log, so they are
// named here.
std::string number_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  return nlohmann::json(x).dump();
}

}  // namespace

std::optional<std::uint64_t> json_unsigned(const nlohmann::json& value) {
  // Unsigned is tested first because is_number_integer holds for both kinds, and a value above the
  // int64 range would turn negative if read as signed.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

// The result points into the object, so it is good only while that member stays in place.
const nlohmann::json* json_member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Fills found[i] with the member named keys[i], or null, in one pass. The keys must be sorted
// ascending and distinct, or members are missed. With keys {"a","c"} and members a, b, c: a fills
// slot 0, b moves the search on to "c" without a match, and c fills slot 1.
void json_members(const nlohmann::json& object, std::span<const std::string_view> keys,
                  std::span<const nlohmann::json*> found) {
  assert(found.size() == keys.size());
  std::ranges::fill(found, nullptr);
  if (!object.is_object()) return;
  // The members come in key order too, so each search starts where the one before ended.
  auto from = keys.begin();
  for (const auto& [name, value] : object.get_ref<const nlohmann::json::object_t&>()) {
    from = std::lower_bound(from, keys.end(), std::string_view(name));
    // The remaining members sort after the last key, so none can match.
    if (from == keys.end()) return;
    if (*from == name) found[static_cast<std::size_t>(from - keys.begin())] = &value;
  }
}

// A value that isn't a number is refused silently, while a number outside the float range is also
// logged; key serves only that message.
std::optional<float> json_f32_number(const nlohmann::json& value, std::string_view key) {
  if (!value.is_number()) return std::nullopt;
  const double x = value.get<double>();
  // Narrowing a double beyond the f32 range is undefined; such a value is no number here.
  if (!std::isfinite(x) || std::fabs(x) > static_cast<double>(std::numeric_limits<float>::max())) {
    log(LogLevel::Warn, "tarvel_utils::json",
        "Invalid " + std::string(key) + ": " + number_text(x) + " is not a finite 32-bit float, using the default");
    return std::nullopt;
  }
  return static_cast<float>(x);
}

std::optional<float> json_f32_number(const nlohmann::json* value, std::string_view key) {
  return value ? json_f32_number(*value, key) : std::nullopt;
}

std::optional<float> json_f32_member(const nlohmann::json& object, std::string_view key) {
  return json_f32_number(json_member(object, key), key);
}

float json_number_or(const nlohmann::json& object, std::string_view key, float fallback) {
  return json_f32_member(object, key).value_or(fallback);
}

float json_number_or(const nlohmann::json* value, std::string_view key, float fallback) {
  return json_f32_number(value, key).value_or(fallback);
}

// For values without a name; "a number" takes the key's place in the log line.
float json_number_or(const nlohmann::json* value, float fallback) {
  return json_f32_number(value, "a number").value_or(fallback);
}

// JSON has no NaN or infinity, so they become null, which the readers above treat as no number.
// Widening a finite float to double is exact.
nlohmann::json json_f32(float value) {
  return std::isfinite(value) ? nlohmann::json(static_cast<double>(value)) : nlohmann::json(nullptr);
}

std::optional<std::string> json_string_member(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* v = json_member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace tarvel::utils
