#pragma once
// World resources about the pointer and the camera that element plugins read:
// the element under the pointer and the zoom the host stored this frame.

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

// The camera zoom of the current host frame.
struct CameraZoom {
  float value = 1.0f;
};

}  // namespace tarvel::core
