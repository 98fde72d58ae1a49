#pragma once
// Screen and world points, the camera uniform the element shaders read and
// its change-driven upload.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "tarvel/core/camera.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/gpu/device.hpp"

namespace tarvel::renderer {

std::pair<float, float> screen_to_world(const core::Camera& camera, float sx, float sy);
std::pair<float, float> world_to_screen(const core::Camera& camera, float wx, float wy);

// 160 bytes, std140: view_proj, inv_view_proj (column-major), position, zoom,
// padding, viewport size, padding.
struct CameraUniform {
  std::array<float, 16> view_proj{};
  std::array<float, 16> inv_view_proj{};
  std::array<float, 2> position{};
  float zoom = 1.0f;
  float padding1 = 0.0f;
  std::array<float, 2> viewport_size{};
  std::array<float, 2> padding2{};
};
static_assert(sizeof(CameraUniform) == 160);

CameraUniform camera_uniform_from_camera(const core::Camera& camera);
// The GLSL block of CameraUniform at group 0, binding 0, named `camera`: element shaders
// include it so that the layout lives here only.
extern const char* const kCameraUniformGlsl;
// 64-bit hash of the five values' bit patterns, in field order.
std::uint64_t camera_hash(const core::Camera& camera);

// Writes the uniform into the shared camera buffer when the camera differs
// from the one last uploaded; answers whether it wrote. Only a write that
// succeeded is remembered, so a failed one is tried again with the next call;
// the first failure of a run of them is logged.
struct CameraUpload {
  std::optional<std::uint64_t> last_hash;
  bool failing = false;
};
bool upload_camera(CameraUpload& upload, const gpu::Queue& queue, const gpu::Buffer& buffer,
                   const core::Camera& camera);

}  // namespace tarvel::renderer
