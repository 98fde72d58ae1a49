#pragma once
// Numbers of the table's component JSON: f32 values, null where JSON cannot hold them.

#include "tarvel/utils/json.hpp"

#include "tarvel/utils/json_access.hpp"

namespace tarvel::plugin_table::detail {

inline nlohmann::json f32(float v) { return utils::json_f32(v); }
inline nlohmann::json f32_pair(float a, float b) { return nlohmann::json::array({f32(a), f32(b)}); }

}  // namespace tarvel::plugin_table::detail
