#pragma once
// Frames rendered into texture views, the merged board pass in which every
// render plugin draws its batches, and the drag cache's texture operations
// and blit uniform.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarvel/core/components/transform.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/render_caches.hpp"

namespace tarvel::renderer {

// A frame, or the reason none could be started.
using FrameSlot = std::optional<std::expected<RenderFrame, std::string>>;

// Every batch into the frame; with `repaint` rectangles, the frame's colour keeps the last picture
// and only those pixels are cleared (see `prepare_repaint`) and drawn again, from the items whose
// bounds reach them, in the same order.
std::uint32_t merged_board_pass(CanvasHost& host, RenderBackend& backend, RenderFrame& frame,
                                std::span<const scene::DrawBatch> batches, const core::Camera& camera,
                                core::ToolState& tool_state, float scale_factor, bool draw_previews,
                                std::span<const PixelRect> repaint = {});

// The clearing quad of a repaint for `target`'s format in `clear`; false when it cannot be made,
// and then the frame is drawn whole.
bool prepare_repaint(CanvasHost& host, const RenderTarget& target, gpu::Color clear);

// Clears the colour view and a fresh one-sample depth texture of that size.
std::expected<RenderFrame, std::string> begin_texture_frame(const RenderTarget* target, const gpu::TextureView& color,
                                                            std::uint32_t width, std::uint32_t height,
                                                            gpu::Color clear);
// A frame for a repaint over the colour view's pixels, with the host's kept depth texture.
std::expected<RenderFrame, std::string> begin_kept_texture_frame(CanvasHost& host, const RenderTarget* target,
                                                                 const gpu::TextureView& color, std::uint32_t width,
                                                                 std::uint32_t height);
std::expected<DepthResources, gpu::Error> create_export_depth_texture(const gpu::Device& device, std::uint32_t width,
                                                                      std::uint32_t height);
void store_frame(FrameSlot& slot, std::expected<RenderFrame, std::string> frame);
std::expected<void, gpu::Error> submit_frame(const gpu::Queue& queue, RenderFrame frame);
void set_plugins_camera(CanvasHost& host, RenderTarget& target, const core::Camera& camera);

// Layer-2 items pass exactly when `wanted`; others when their entity's
// membership in `set` equals `wanted`. Batches left empty are dropped.
std::vector<scene::DrawBatch> split_batches_by_membership(std::span<const scene::DrawBatch> batches,
                                                          const EntitySet& set, bool wanted);
std::uint32_t clamp_texture_side(std::uint32_t value, std::uint32_t limit);

bool drag_cache_matches(const DragCache& cache, std::span<const Entity> moving, float zoom);
void ensure_drag_moving_texture(DragCache& cache, const gpu::Device& device, std::uint32_t width,
                                std::uint32_t height, gpu::TextureFormat format);
void mark_drag_cache_captured(DragCache& cache, std::span<const Entity> moving, float zoom);
void rebuild_drag_blit_bind_group(DragCache& cache, const gpu::Device& device);
BlitUniform drag_blit_uniform(const DragCache& cache, const core::Transform& a, const core::Transform& b, float camera_x,
                              float camera_y, float zoom, float viewport_width, float viewport_height);
// Shows nothing of the moving picture: every sample falls outside [0, 1].
BlitUniform neutral_blit_uniform();
// Nothing to write without a buffer.
std::expected<void, gpu::Error> upload_drag_blit_uniform(const gpu::Buffer* buffer, const gpu::Queue& queue,
                                                         const BlitUniform& uniform);
bool texture_format_eq(gpu::TextureFormat a, gpu::TextureFormat b);

}  // namespace tarvel::renderer
