#pragma once
// A world point taken into a transform's frame.

#include "tarvel/core/components/transform.hpp"
#include "tarvel/plugins/line-element/components.hpp"

namespace tarvel::plugin_line {

// Translation removed, rotated back, divided by each scale whose magnitude exceeds 1e-4.
plugin_line_element::LinePoint world_to_local_point(plugin_line_element::LinePoint point,
                                                    const core::Transform& transform);

}  // namespace tarvel::plugin_line
