#pragma once
// Reading and writing rules shared by the core component JSON forms.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "tarvel/utils/json.hpp"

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
  return utils::json_f32_member(object, key);
}

// A JSON array of exactly two numbers, each finite as an f32.
inline std::optional<std::pair<float, float>> pair(const json& object, std::string_view key) {
  const json* v = member(object, key);
  if (v == nullptr || !v->is_array() || v->size() != 2) return std::nullopt;
  const auto first = utils::json_f32_number((*v)[0], key);
  const auto second = first ? utils::json_f32_number((*v)[1], key) : std::nullopt;
  if (!second) return std::nullopt;
  return std::pair{*first, *second};
}

// An f32 as a JSON number: the exact widened value, as other clients write
// it; non-finite values become null.
inline json f32(float value) {
  if (!std::isfinite(value)) return nullptr;
  return static_cast<double>(value);
}

inline json entity_bits(ecs::Entity e) { return e.to_bits(); }

}  // namespace tarvel::core::json_fields
