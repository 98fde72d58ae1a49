#pragma once

namespace tarvel::core {

// Placement of an entity's box; relative to the parent when it has a Parent.
struct Transform {
  static constexpr const char* component_name = "Transform";
  float x = 0;
  float y = 0;
  float scale_x = 1;
  float scale_y = 1;
  float rotation = 0;  // radians
  float extra = 0;     // carried by no JSON form; written as 0
  friend bool operator==(const Transform&, const Transform&) = default;
};

}  // namespace tarvel::core
