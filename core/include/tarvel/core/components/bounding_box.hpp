#pragma once

namespace tarvel::core {

// The entity's box in its own coordinates, before the transform.
struct BoundingBox {
  static constexpr const char* component_name = "BoundingBox";
  float min_x = 0;
  float min_y = 0;
  float max_x = 0;
  float max_y = 0;
  float width() const { return max_x - min_x; }
  float height() const { return max_y - min_y; }
  friend bool operator==(const BoundingBox&, const BoundingBox&) = default;
};

}  // namespace tarvel::core
