#pragma once
// The lenient key readers the connector readers share: a value that is not
// an object behaves like an empty one; a key of the wrong kind reads as missing.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "tarvel/plugins/line-element/components.hpp"

namespace tarvel::plugin_line_element {

// "zIndex", or "z" only when there is no "zIndex" at all; a number truncated
// toward zero and saturated to i32 (NaN gives 0); none for a non-number.
std::optional<std::int32_t> read_z_index_key(const nlohmann::json& object);
// Present when either key is present, whatever its value; a non-number coordinate takes its default.
std::optional<LinePoint> read_optional_point_keys(const nlohmann::json& object, std::string_view key_x,
                                                  std::string_view key_y, float default_x, float default_y);
// An array whose first two elements are numbers; none otherwise (also for null).
std::optional<LinePoint> parse_handle_point(const nlohmann::json* value);
// The text of a string key, or none.
std::optional<std::string_view> read_text_key(const nlohmann::json& object, std::string_view key);
// True only for JSON true.
bool read_bool_key(const nlohmann::json& object, std::string_view key);
bool entity_type_is_line(std::string_view text);

}  // namespace tarvel::plugin_line_element
