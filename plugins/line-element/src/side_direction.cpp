/*
 * Turns a side's outward direction into a world-space unit vector by scaling, then rotating, then
 * normalising; translation plays no part, since this is a direction.
 */
#include "tarvel/plugins/line-element/side_direction.hpp"

#include <cmath>

#include "tarvel/plugins/line-element/route_checks.hpp"

namespace tarvel::plugin_line_element {

LinePoint side_direction_world(BindingSide side, const core::Transform& transform) {
  const LinePoint local = side_outward(side);
  const float x = local.first * transform.scale_x;
  const float y = local.second * transform.scale_y;
  const float c = std::cos(transform.rotation);
  const float s = std::sin(transform.rotation);
  const float rx = x * c - y * s;
  const float ry = x * s + y * c;
  const float inv = 1.0f / std::sqrt(rx * rx + ry * ry);
  // A zero scale can make the length 0 and inv infinite; the zero vector is returned instead of
  // NaN components.
  if (!(inv > 0.0f) || !std::isfinite(inv)) return {0.0f, 0.0f};
  return {rx * inv, ry * inv};
}

}  // namespace tarvel::plugin_line_element
