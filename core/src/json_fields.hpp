#pragma once
// Reading and writing rules shared by the core component JSON forms.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "tarvel/ecs/entity.hpp"
#include "tarvel/utils/json_access.hpp"

namespace tarvel::core::json_fields {

using nlohmann::json;

using utils::json_member;
using utils::json_unsigned;

// A non-negative JSON integer, whatever its stored signedness.
inline std::optional<std::uint64_t> unsigned_integer(const json& v) { return json_unsigned(v); }

// An unsigned integer whose high word is not zero.
inline std::optional<ecs::Entity> entity_ref(const json& v) {
  const auto bits = unsigned_integer(v);
  if (!bits) return std::nullopt;
  return ecs::Entity::from_bits(*bits);
}

inline const json* member(const json& object, std::string_view key) { return json_member(object, key); }

inline std::optional<float> number(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return static_cast<float>(v->get<double>());
}

// A JSON array of exactly two numbers.
inline std::optional<std::pair<float, float>> pair(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (v == nullptr || !v->is_array() || v->size() != 2 || !(*v)[0].is_number() || !(*v)[1].is_number()) {
    return std::nullopt;
  }
  return std::pair{static_cast<float>((*v)[0].get<double>()), static_cast<float>((*v)[1].get<double>())};
}

// An f32 as a JSON number: the exact widened value, as other clients write
// it; non-finite values become null.
inline json f32(float value) {
  if (!std::isfinite(value)) return nullptr;
  return static_cast<double>(value);
}

inline json entity_bits(ecs::Entity e) { return e.to_bits(); }

}  // namespace tarvel::core::json_fields
