/*
 * Centres the visible rectangle on the camera: 800 wide at zoom 2 reaches 200 each way.
 */
#include "tarvel/core/camera_bounds.hpp"

namespace tarvel::core {

Rect camera_visible_bounds(const Camera& c) {
  const float hw = c.viewport_width * 0.5f / c.zoom;
  const float hh = c.viewport_height * 0.5f / c.zoom;
  return {c.x - hw, c.y - hh, c.x + hw, c.y + hh};
}

}  // namespace tarvel::core
