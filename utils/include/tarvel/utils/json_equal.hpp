#pragma once
// Structural JSON equality in which numbers are equal only in the same
// representation: an integer never equals a floating-point number (1 != 1.0),
// while a signed and an unsigned integer of the same value are equal.
// Every "did this component change" test compares with this, not with ==.

#include <nlohmann/json_fwd.hpp>

namespace tarvel::utils {

bool json_strict_equal(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace tarvel::utils
