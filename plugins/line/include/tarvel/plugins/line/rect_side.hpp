#pragma once
// The centre of one side of an element's box in its local frame: the free
// coordinate is 0 (the side's midpoint for a box centred on the origin).

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/plugins/line-element/binding.hpp"

namespace tarvel::plugin_line {

plugin_line_element::LinePoint rect_side_coordinate(const core::BoundingBox& box, plugin_line_element::BindingSide side);

}  // namespace tarvel::plugin_line
