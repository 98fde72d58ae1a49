/*
 * Maps a world point into the space of a transform by undoing translation, rotation and scale in
 * that order.
 */
#include "tarvel/plugins/line/local_point.hpp"

#include <cmath>

namespace tarvel::plugin_line {

plugin_line_element::LinePoint world_to_local_point(plugin_line_element::LinePoint point,
                                                    const core::Transform& t) {
  const float dx = point.first - t.x;
  const float dy = point.second - t.y;
  const float c = std::cos(-t.rotation);
  const float s = std::sin(-t.rotation);
  float x = dx * c - dy * s;
  float y = dx * s + dy * c;
  // A scale near zero is skipped, since dividing by it would blow the coordinate up.
  if (std::fabs(t.scale_x) > 1e-4f) x /= t.scale_x;
  if (std::fabs(t.scale_y) > 1e-4f) y /= t.scale_y;
  return {x, y};
}

}  // namespace tarvel::plugin_line
