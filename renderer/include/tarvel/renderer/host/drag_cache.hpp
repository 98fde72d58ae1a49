#pragma once
// Drag-cache compositing: while a selection is dragged the board outside the
// live set is drawn once into a static picture and the moving entities once
// into a moving picture; each frame one full-screen triangle blits both, the
// moving one displaced by the drag offset, and only the live batches are drawn.

#include <cstdint>
#include <span>
#include <vector>

#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/render_caches.hpp"

namespace tarvel::renderer {

// What the frame loop hands over for one composited frame.
struct CompositeInputs {
  const EntitySet* live = nullptr;    // L
  const EntitySet* moving = nullptr;  // K
  std::span<const Entity> moving_list;  // K sorted by entity value
  DragCache::StaticKey static_key;    // D
  bool static_capture_needed = false;
  std::span<const scene::DrawBatch> batches;  // the frame's batches
  core::Camera camera;
  float scale_factor = 1.0f;
  gpu::TextureView target_view;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
};

void ensure_drag_blit_resources(CanvasHost& host, const RenderTarget& target, std::uint32_t width,
                                std::uint32_t height);

// Draws the frame from the cache; answers the draw count (0 when nothing
// could be drawn).
std::uint32_t composite_cached_frame(CanvasHost& host, const CompositeInputs& in);

// Every plugin's active entities, in plugin order.
std::vector<Entity> collect_active_entities(const CanvasHost& host);

}  // namespace tarvel::renderer
