#pragma once
// The world render pass of a frame: keeps the shared camera uniform and the
// spatial index current, finds the visible entities, lets every render plugin
// prepare the entities that need it, caches what they produce and hands the
// cached items of the visible entities to the draw-order step.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/renderer/host/canvas_host.hpp"
#include "tarvel/renderer/host/render_caches.hpp"

namespace tarvel::renderer {

struct PluginRenderStats {
  std::string_view plugin_id;
  double prepare_ms = 0.0;
  std::uint32_t dirty = 0;
  std::uint32_t items = 0;
};

struct WorldRenderTimings {
  double total = 0.0;
  double children_map = 0.0;
  double spatial_index = 0.0;
  double visible_set = 0.0;
  double gathering = 0.0;
  double prepare = 0.0;
  double cache_update = 0.0;
  double plugin_loop = 0.0;
  double draw_list = 0.0;
  double sort_and_batch = 0.0;
};

struct WorldRenderResult {
  DrawBatchList batches;
  std::vector<PluginRenderStats> stats;
  WorldRenderTimings timings;
  std::size_t item_count = 0;
  // Shared with the caches while it equals the frame's visible set.
  std::shared_ptr<const EntitySet> extended_visible;
  std::size_t entity_count = 0;
  std::size_t batch_count = 0;
  // Where this frame's picture differs from the last one's, as far as the items tell.
  FrameDamage damage;
};

WorldRenderResult render_world(CanvasHost& host, core::World& world, const core::Camera& camera, RenderTarget* gpu,
                               core::ToolState& tool_state, float scale_factor);

// The visible bounds with the band around them whose entities count as visible: one whose box
// ends just outside the view may still draw into it (a stroke's outer half, a shadow,
// antialiasing), and is drawn in every frame alike, not only in those that prepared it.
core::Rect camera_visible_reach(const core::Camera& camera);
core::Rect entity_world_bounds(const core::BoundingBox& box, const std::optional<core::Transform>& transform);
// Its chrome's places are repainted when its item bounds hold its pixels, else the whole board.
void forget_plugin_items(WorldRenderCaches& caches, std::string_view plugin_id, bool bounds_hold = false);
std::vector<Entity> plugin_visible_entities(const WorldRenderCaches& caches, std::string_view plugin_id,
                                            const EntitySet& set);

// Creates the shared camera buffer, layout and bind group once.
const SharedCamera* ensure_shared_camera(WorldRenderCaches& caches, const gpu::Device& device);
// Writes the camera into the shared buffer when it differs from the last one written.
bool upload_shared_camera(SharedCamera& shared, const gpu::Queue& queue, const core::Camera& camera);

}  // namespace tarvel::renderer
