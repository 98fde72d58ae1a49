#include "tarvel/utils/json_access.hpp"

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

float json_number_or(const nlohmann::json& object, std::string_view key, float fallback) {
  const nlohmann::json* v = json_member(object, key);
  return v && v->is_number() ? static_cast<float>(v->get<double>()) : fallback;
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
