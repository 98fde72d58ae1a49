/*
 * Gives the edge position of a box side, with the unused axis set to zero; top is max_y, and any
 * side not listed falls back to min_x.
 */
#include "tarvel/plugins/line/rect_side.hpp"

namespace tarvel::plugin_line {

using namespace plugin_line_element;

LinePoint rect_side_coordinate(const core::BoundingBox& box, BindingSide side) {
  switch (side) {
    case kSideTop: return {0.0f, box.max_y};
    case kSideRight: return {box.max_x, 0.0f};
    case kSideBottom: return {0.0f, box.min_y};
    default: return {box.min_x, 0.0f};
  }
}

}  // namespace tarvel::plugin_line
