#pragma once
// Whether a segment enters a rectangle's interior (the rectangle shrunk by 0.5).

#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/plugins/line-element/components.hpp"

namespace tarvel::plugin_line_element {

bool segment_hits_rect_interior(LinePoint a, LinePoint b, const core::Rect& rect);

}  // namespace tarvel::plugin_line_element
