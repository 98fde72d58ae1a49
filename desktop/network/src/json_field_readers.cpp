/*
 * Reads typed values out of JSON that may not have the expected shape. The field readers share one
 * lookup, field, which gives null for a missing object, a value that is not an object or an absent
 * key, and they fall back to a default when the type does not fit. The two array readers skip
 * unsuitable elements instead.
 */
#include "tarvel/desktop/network/json_field_readers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tarvel/utils/json.hpp"

#include "tarvel/utils/json_access.hpp"

namespace tarvel::desktop::network {
namespace {

// The pointer leads into the caller's document and is valid only while that stays alive and
// unchanged.
const nlohmann::json* field(const nlohmann::json* object, std::string_view key) {
  if (!object || !object->is_object()) return nullptr;
  const auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

std::int32_t saturated(double v) {
  // NaN has to go first, since clamp would let it through and casting it to an integer is
  // undefined. Numbers out of range stop at the limit: 3e9 becomes 2147483647.
  if (std::isnan(v)) return 0;
  constexpr double lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(v, lo, hi));
}

}  // namespace

std::string json_string_field_or_empty(const nlohmann::json* object, std::string_view key) {
  const nlohmann::json* f = field(object, key);
  return f && f->is_string() ? f->get<std::string>() : std::string();
}

// An empty string that is present counts as a value and is returned; json_string_field_or_string
// replaces it with the fallback.
std::string json_string_field_or(const nlohmann::json* object, std::string_view key, std::string_view fallback) {
  const nlohmann::json* f = field(object, key);
  return f && f->is_string() ? f->get<std::string>() : std::string(fallback);
}

std::string json_string_field_or_string(const nlohmann::json* object, std::string_view key, const std::string& fallback) {
  const nlohmann::json* f = field(object, key);
  return f && f->is_string() && !f->get_ref<const std::string&>().empty() ? f->get<std::string>() : fallback;
}

bool json_bool_field(const nlohmann::json* object, std::string_view key) {
  const nlohmann::json* f = field(object, key);
  return f && f->is_boolean() && f->get<bool>();
}

// Cuts toward zero, so -2.7 gives -2, where json_rounded_i32_field_or gives -3.
std::int32_t json_i32_field(const nlohmann::json* object, std::string_view key) {
  const nlohmann::json* f = field(object, key);
  return f && f->is_number() ? saturated(std::trunc(f->get<double>())) : 0;
}

std::int32_t json_rounded_i32_field_or(const nlohmann::json* object, std::string_view key, std::int32_t fallback) {
  const nlohmann::json* f = field(object, key);
  return f && f->is_number() ? saturated(std::round(f->get<double>())) : fallback;
}

float json_f32_field(const nlohmann::json& object, std::string_view key) {
  return utils::json_number_or(field(&object, key), key, 0.0f);
}

// Other elements are left out, so positions can shift: ["a", 1, "b"] gives two strings.
std::vector<std::string> next_json_string_element(const nlohmann::json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const nlohmann::json& e : array)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

std::optional<std::uint64_t> json_array_find(const nlohmann::json& array) {
  if (!array.is_array()) return std::nullopt;
  for (const nlohmann::json& e : array) {
    // Finds the first non-negative integer: [-1, 2.5, 7] gives 7. The second test covers
    // non-negative values stored as signed, which arrays built in code can hold.
    if (e.is_number_unsigned()) return e.get<std::uint64_t>();
    if (e.is_number_integer() && e.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(e.get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace tarvel::desktop::network
