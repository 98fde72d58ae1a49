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
#include "tarvel/gpu/objects.hpp"
#include "tarvel/gpu/types.hpp"

namespace tarvel::renderer {

struct BoardCameraKey {
  float x = 0.0f;
  float y = 0.0f;
  float zoom = 1.0f;
};

// What the board texture holds after a frame drawn into it by the board pass: the picture of that
// frame's draw list, which the next frame may repaint in part.
struct BoardPicture {
  gpu::Texture texture;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  gpu::Color clear;
  float scale_factor = 1.0f;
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
  std::optional<BoardPicture> last_picture;  // none: the texture's pixels are not known
};

}  // namespace tarvel::renderer
