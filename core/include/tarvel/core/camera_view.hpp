#pragma once
// World resources the canvas host writes every frame for plugins and systems:
// the camera zoom, the camera view and the frame delta.

namespace tarvel::core {

struct CameraZoom {
  float zoom = 1.0f;
};

// Position, viewport half size in world units and zoom.
struct CameraView {
  float x = 0.0f;
  float y = 0.0f;
  float half_width = 0.0f;
  float half_height = 0.0f;
  float zoom = 1.0f;
};

// Seconds since the previous frame, clamped to [1/240, 0.05].
struct FrameDelta {
  float seconds = 1.0f / 60.0f;
};

}  // namespace tarvel::core
