#pragma once
// The world resource that element plugins read to know the element under the
// pointer; the camera's frame resources are in camera_view.hpp.

#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {

// Written by the canvas host and the select tool, only into a state that exists.
struct PointerTargetState {
  ecs::Entity target{};  // generation 0: no element
  float pointer_x = 0.0f;
  float pointer_y = 0.0f;
  float zoom = 0.0f;
  friend bool operator==(const PointerTargetState&, const PointerTargetState&) = default;
};

}  // namespace tarvel::core
