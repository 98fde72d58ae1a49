#pragma once
// The board camera and its animated flights: zoom out, travel, zoom in, so the
// view glides to a target instead of jumping.

#include <cstdint>

namespace tarvel::core {

inline constexpr std::uint8_t kNoFlight = 255;
inline constexpr float kMinCameraZoom = 0.02f;
inline constexpr float kMaxCameraZoom = 4.0f;

struct CameraController {
  float x = 0.0f;  // world point at the viewport's centre
  float y = 0.0f;
  float viewport_width = 0.0f;  // pixels
  float viewport_height = 0.0f;
  float zoom = 1.0f;  // pixels per world unit
  float from_x = 0.0f;
  float from_y = 0.0f;
  float from_zoom = 1.0f;
  float to_x = 0.0f;
  float to_y = 0.0f;
  float to_zoom = 1.0f;
  float dip_zoom = 1.0f;  // held while travelling
  float duration = 0.5f;  // seconds
  float elapsed = 0.0f;
  float phase_out = 0.0f;  // shares of duration; they sum to 1
  float phase_travel = 0.0f;
  float phase_in = 0.0f;
  std::uint8_t easing = kNoFlight;

  bool flying() const { return easing != kNoFlight; }
};

// Starts a flight to (tx, ty) at `zoom` (clamped to [0.02, 4]) from the
// camera's current place; returns whether the target point was already in
// view. The camera itself does not move until the flight is advanced. A
// non-finite target point or a NaN zoom starts nothing and answers false.
bool camera_fly_to(CameraController& camera, float tx, float ty, float zoom);

// Advances a running flight by the wall-clock time since the previous frame;
// a step backwards counts as no time. Ends the flight at the target.
void camera_flight_advance(CameraController& camera, double frame_delta_ms);

}  // namespace tarvel::core
