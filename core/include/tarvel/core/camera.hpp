#pragma once
// The view a frame is drawn with: five floats in this order.

namespace tarvel::core {

struct Camera {
  float viewport_width = 0.0f;  // logical pixels
  float viewport_height = 0.0f;
  float x = 0.0f;  // world point at the viewport's centre
  float y = 0.0f;
  float zoom = 1.0f;  // screen pixels per world unit
  friend bool operator==(const Camera&, const Camera&) = default;
};

}  // namespace tarvel::core
