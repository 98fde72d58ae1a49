#pragma once
// Easing curves and the inverse of a transform, shared by tools and camera moves.

#include <cstdint>

#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/spatial/rect.hpp"

namespace tarvel::core {

enum class EaseKind : std::uint8_t { linear = 0, cubic_in = 1, cubic_out = 2, cubic_in_out = 3 };

// t is clamped to [0, 1]; a NaN stays NaN.
float ease_cubic(EaseKind kind, float t);

// The point in the transform's own frame (scale, then rotation, then
// translation undone). A zero scale gives non-finite values.
Vec2 transform_point_world_to_local(const Transform& t, Vec2 world_point);

}  // namespace tarvel::core
