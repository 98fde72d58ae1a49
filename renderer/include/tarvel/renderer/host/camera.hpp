#pragma once
// The host's camera: zoom steps and fits, content and group bounds, viewport
// resizing and the fly-to animation.

#include <cstdint>
#include <optional>

#include "tarvel/core/camera.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"

namespace tarvel::renderer {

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
