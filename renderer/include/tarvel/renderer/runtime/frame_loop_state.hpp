#pragma once
// What the frame loop keeps between frames: the camera it last drew with and
// its settle count, the live set's history and the view and pointer target it
// last updated for.

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "tarvel/core/camera_view.hpp"
#include "tarvel/ecs/entity.hpp"

namespace tarvel::renderer {

struct BoardCameraKey {
  float x = 0.0f;
  float y = 0.0f;
  float zoom = 1.0f;
};

struct FrameLoopState {
  std::optional<BoardCameraKey> last_board_camera;
  std::uint8_t camera_settle_frames = 0;
  // Entities spawned while a drag runs (pasted followers): kept live.
  std::unordered_set<ecs::Entity> persistent_drag_set;
  std::vector<ecs::Entity> live_key;  // sorted
  std::uint8_t live_key_frames = 0;   // saturates at 255
  bool world_attached = false;
  std::optional<core::CameraView> view_snapshot;
  // The element under the pointer as the last update phase saw it (absent: no
  // pointer state); a hover change alone asks the plugins like a view change.
  std::optional<ecs::Entity> pointer_target_snapshot;
  bool submit_failing = false;  // the last full frame's submit failed (logged when it began failing)
};

}  // namespace tarvel::renderer
