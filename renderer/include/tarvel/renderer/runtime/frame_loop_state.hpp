#pragma once
// What the frame loop keeps between frames: the camera it last drew with and
// its settle count, the live set's history and the view and pointer target it
// last updated for.

#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "tarvel/core/camera.hpp"
#include "tarvel/core/camera_view.hpp"
#include "tarvel/ecs/entity.hpp"
#include "tarvel/gpu/objects.hpp"
#include "tarvel/gpu/types.hpp"
#include "tarvel/renderer/host/frame_damage.hpp"

namespace tarvel::renderer {

struct BoardCameraKey {
  float x = 0.0f;
  float y = 0.0f;
  float zoom = 1.0f;
};

// A board texture the board pass drew a whole frame into, the camera it was drawn with and what
// the frames after it changed: a later frame drawn into the same texture repaints just that,
// after moving the picture by its own camera's offset (the program turns a ring of textures, so
// the one it draws into holds the picture of a few frames ago).
struct BoardPicture {
  gpu::Texture texture;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  gpu::Color clear;
  float scale_factor = 1.0f;
  core::Camera camera;
  FrameDamage since;
};
inline constexpr std::size_t kMaxKeptPictures = 4;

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
  std::vector<BoardPicture> pictures;  // the textures whose pixels are known, newest last
};

}  // namespace tarvel::renderer
