#pragma once
// The world direction in which a side of a bound element faces.

#include "tarvel/core/components/transform.hpp"
#include "tarvel/plugins/line-element/binding.hpp"

namespace tarvel::plugin_line_element {

// The side's local outward direction scaled, rotated and normalised; (0, 0)
// for a degenerate scale or a code other than 0..3.
LinePoint side_direction_world(BindingSide side, const core::Transform& transform);

}  // namespace tarvel::plugin_line_element
