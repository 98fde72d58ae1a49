/*
 * Flies a camera to a target in half a second. camera_fly_to stores the start, the target and the
 * phase lengths in the controller, and camera_flight_advance moves the camera along them on each
 * call until it clears the easing. The phases are zooming out, travelling and zooming in.
 */
#include "tarvel/core/camera_flight.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/core/tools/easing.hpp"

namespace tarvel::core {
namespace {

constexpr std::uint8_t kEaseCubicOut = static_cast<std::uint8_t>(EaseKind::cubic_out);

float ease(std::uint8_t kind, float t) { return ease_cubic(static_cast<EaseKind>(kind), t); }

float clamp_zoom(float z) { return std::min(std::max(z, kMinCameraZoom), kMaxCameraZoom); }

}  // namespace

bool camera_fly_to(CameraController& c, float tx, float ty, float zoom) {
  // A NaN or infinite target would leave the camera unusable for good.
  if (!std::isfinite(tx) || !std::isfinite(ty) || std::isnan(zoom)) return false;
  const float hw = c.viewport_width * 0.5f / c.zoom;
  const float hh = c.viewport_height * 0.5f / c.zoom;
  const bool visible = c.x - hw <= tx && tx <= c.x + hw && c.y - hh <= ty && ty <= c.y + hh;
  // An infinite zoom passes the check above and is brought to a limit here.
  const float tz = clamp_zoom(zoom);

  bool dips = false;
  float dip = c.zoom;
  if (!visible) {
    const float dx = tx - c.x;
    const float dy = ty - c.y;
    const float dist = std::sqrt(dx * dx + dy * dy);
    // The dip deepens with distance: from zoom 1 to zoom 1 over 1000 units it is 1 / (1 + 1) =
    // 0.5. Up to 500 units the divisor stays at 1.5.
    dip = std::max(std::min(c.zoom, tz) / (std::max(dist / 1000.0f, 0.5f) + 1.0f), kMinCameraZoom);
    dips = dist > 100.0f || std::fabs(c.zoom - tz) > 0.1f;
  }
  if (dips) {
    c.dip_zoom = dip;
    c.phase_out = 0.25f;
    c.phase_travel = 0.5f;
    c.phase_in = 0.25f;
  } else {
    c.dip_zoom = c.zoom;
    // With no zoom-out phase, advancing never enters its first branch and so never divides by this
    // zero.
    c.phase_out = 0.0f;
    c.phase_travel = 0.5f;
    c.phase_in = 0.5f;
  }
  // Starting from the current position lets a new flight take over from one still under way.
  c.from_x = c.x;
  c.from_y = c.y;
  c.from_zoom = c.zoom;
  c.to_x = tx;
  c.to_y = ty;
  c.to_zoom = tz;
  c.duration = 0.5f;
  c.elapsed = 0.0f;
  c.easing = kEaseCubicOut;
  return visible;
}

void camera_flight_advance(CameraController& c, double frame_delta_ms) {
  if (c.easing == kNoFlight) return;
  const double dt = std::max(frame_delta_ms, 0.0) / 1000.0;
  c.elapsed += static_cast<float>(dt);
  const float t = std::min(c.elapsed / c.duration, 1.0f);
  const float p1 = c.phase_out;
  const float p2 = c.phase_travel;
  const float p3 = c.phase_in;

  float x, y, zoom;
  if (t < p1) {
    x = c.from_x;
    y = c.from_y;
    zoom = c.from_zoom + ease(c.easing, t / p1) * (c.dip_zoom - c.from_zoom);
  } else if (t < p1 + p2) {
    const float k = ease(c.easing, (t - p1) / p2);
    x = (1.0f - k) * c.from_x + k * c.to_x;
    y = (1.0f - k) * c.from_y + k * c.to_y;
    zoom = c.dip_zoom;
  } else {
    x = c.to_x;
    y = c.to_y;
    const float u = std::min((t - p1 - p2) / std::max(p3, 0.001f), 1.0f);
    zoom = c.dip_zoom + ease(c.easing, u) * (c.to_zoom - c.dip_zoom);
  }
  c.x = x;
  c.y = y;
  c.zoom = clamp_zoom(zoom);
  if (t >= 1.0f) {
    // Rest exactly on the target, free of the last step's rounding.
    c.zoom = clamp_zoom(c.to_zoom);
    c.easing = kNoFlight;
  }
}

}  // namespace tarvel::core
