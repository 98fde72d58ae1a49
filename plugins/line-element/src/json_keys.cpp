/*
 * Reads single values from element JSON without throwing on a wrong type: a missing or unsuitable
 * value becomes an empty optional or false, and the caller picks the default.
 */
#include "tarvel/plugins/line-element/json_keys.hpp"

#include <cmath>
#include <limits>

#include "tarvel/utils/json.hpp"

#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_line_element {

using nlohmann::json;

std::optional<std::int32_t> read_z_index_key(const json& object) {
  const json* value = utils::json_member(object, "zIndex");
  // The short key is tried only when zIndex is absent; a zIndex that is not a number gives no
  // value.
  if (value == nullptr) value = utils::json_member(object, "z");
  if (value == nullptr || !value->is_number()) return std::nullopt;
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  // Unsigned values are read as such, since one above the signed 64-bit range would turn negative;
  // too large ones stop at the 32-bit maximum.
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(hi) ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(u);
  }
  if (value->is_number_integer()) {
    const auto i = value->get<std::int64_t>();
    return static_cast<std::int32_t>(i < lo ? lo : i > hi ? hi : static_cast<double>(i));
  }
  const double d = std::trunc(value->get<double>());
  // Converting NaN to an integer is undefined. Other fractions are cut towards zero, so -2.7 gives
  // -2.
  if (std::isnan(d)) return 0;
  return static_cast<std::int32_t>(d < lo ? lo : d > hi ? hi : d);
}

std::optional<LinePoint> read_optional_point_keys(const json& object, std::string_view key_x, std::string_view key_y,
                                                  float default_x, float default_y) {
  if (utils::json_member(object, key_x) == nullptr && utils::json_member(object, key_y) == nullptr) {
    return std::nullopt;
  }
  return LinePoint{utils::json_number_or(object, key_x, default_x), utils::json_number_or(object, key_y, default_y)};
}

std::optional<LinePoint> parse_handle_point(const json* value) {
  if (value == nullptr || !value->is_array() || value->size() < 2) return std::nullopt;
  // Both coordinates must be numbers; no half is filled in.
  if (!(*value)[0].is_number() || !(*value)[1].is_number()) return std::nullopt;
  return LinePoint{static_cast<float>((*value)[0].get<double>()), static_cast<float>((*value)[1].get<double>())};
}

std::optional<std::string_view> read_text_key(const json& object, std::string_view key) {
  const json* value = utils::json_member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  // The view points into the JSON string, so the object must outlive it unchanged.
  return std::string_view(value->get_ref<const std::string&>());
}

bool read_bool_key(const json& object, std::string_view key) {
  const json* value = utils::json_member(object, key);
  // Only a real JSON true counts, not 1 or "true".
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

bool entity_type_is_line(std::string_view text) { return text == "line"; }

}  // namespace tarvel::plugin_line_element
