#include "tarvel/utils/json_access.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>

#include <nlohmann/json.hpp>

namespace tarvel::utils {

std::optional<std::uint64_t> json_unsigned(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

const nlohmann::json* json_member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

void json_members(const nlohmann::json& object, std::span<const std::string_view> keys,
                  std::span<const nlohmann::json*> found) {
  assert(found.size() == keys.size());
  std::ranges::fill(found, nullptr);
  if (!object.is_object()) return;
  // The members come in key order too, so each search starts where the one before ended.
  auto from = keys.begin();
  for (const auto& [name, value] : object.get_ref<const nlohmann::json::object_t&>()) {
    from = std::lower_bound(from, keys.end(), std::string_view(name));
    if (from == keys.end()) return;
    if (*from == name) found[static_cast<std::size_t>(from - keys.begin())] = &value;
  }
}

float json_number_or(const nlohmann::json& object, std::string_view key, float fallback) {
  return json_number_or(json_member(object, key), fallback);
}

float json_number_or(const nlohmann::json* value, float fallback) {
  return value && value->is_number() ? static_cast<float>(value->get<double>()) : fallback;
}

nlohmann::json json_f32(float value) {
  return std::isfinite(value) ? nlohmann::json(static_cast<double>(value)) : nlohmann::json(nullptr);
}

std::optional<std::string> json_string_member(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json* v = json_member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

}  // namespace tarvel::utils
