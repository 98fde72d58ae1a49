#pragma once
// The part of the world a camera shows.

#include "tarvel/core/camera.hpp"
#include "tarvel/core/spatial/rect.hpp"

namespace tarvel::core {

Rect camera_visible_bounds(const Camera& camera);

}  // namespace tarvel::core
