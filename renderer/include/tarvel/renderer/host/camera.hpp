#pragma once
// Screen and world points, the camera uniform the element shaders read, its
// change-driven upload, zoom steps and fits, content and group bounds, and
// viewport resizing.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "tarvel/core/camera.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"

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
// from the one last uploaded; answers whether it wrote.
struct CameraUpload {
  std::optional<std::uint64_t> last_hash;
};
bool upload_camera(CameraUpload& upload, const gpu::Queue& queue, const gpu::Buffer& buffer,
                   const core::Camera& camera);

void set_camera(CanvasHost& host, float x, float y, float zoom);
void zoom_to_bounds(CanvasHost& host, core::Rect rect);
float next_zoom_level(float zoom, std::int32_t direction);
// The union of the world boxes of the entities drawn by plugins that count
// for the content bounds; `drawn` lists each plugin's entities by plugin index.
std::optional<core::Rect> board_content_bounds(const CanvasHost& host);
std::optional<core::Rect> group_local_bounds(const CanvasHost& host, Entity group);
void resize_viewport(CanvasHost& host, std::uint32_t width, std::uint32_t height, float scale,
                     std::uint32_t physical_width, std::uint32_t physical_height);
void resize_plugin_targets(CanvasHost& host, std::uint32_t width, std::uint32_t height);
// Advances a running fly-to by dt seconds and copies the camera everywhere it is kept.
void camera_animation_step(CanvasHost& host, float dt);
// Copies the controller into the render camera and the tools' input state.
void sync_camera(CanvasHost& host);

}  // namespace tarvel::renderer
