#pragma once
// What passes between the host's render path and the render plugins: the
// prepare context, the drawable pieces a prepare produces, the batches the
// board pass hands to a draw, and the context of one render pass.

#include <array>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tarvel/core/camera.hpp"
#include "tarvel/ecs/entity.hpp"

namespace tarvel::core {
class ToolState;
}
namespace tarvel::gpu {
class RenderPass;
class BindGroup;
class BindGroupLayout;
}  // namespace tarvel::gpu
namespace tarvel::renderer {
struct RenderTarget;
class RenderBackend;
}  // namespace tarvel::renderer

namespace tarvel::scene {

using ecs::Entity;

struct DrawBounds {
  float min_x = 0.0f;
  float min_y = 0.0f;
  float max_x = 0.0f;
  float max_y = 0.0f;
  friend bool operator==(const DrawBounds&, const DrawBounds&) = default;
};

struct RenderContext {
  std::uint64_t render_count = 0;  // completed render_world calls before this one
  renderer::RenderTarget* gpu = nullptr;
  core::ToolState* tool_state = nullptr;
  const gpu::BindGroup* shared_camera_bind_group = nullptr;
  const gpu::BindGroupLayout* shared_camera_bind_group_layout = nullptr;
  const std::unordered_set<Entity>* visible = nullptr;
  core::Camera camera;
  std::vector<Entity> refresh_requests;  // prepared again next frame
  float scale_factor = 1.0f;
  bool full_pass = false;
  bool camera_changed = false;
  // Entities the prepare hands back with the items they had, whose pixels changed only within
  // these bounds (none: they draw as before): the host repaints those alone. Each prepare's own.
  std::unordered_map<Entity, std::vector<DrawBounds>> changed_within;
};

struct DrawItem {
  Entity entity;
  std::string_view plugin_id;  // the producing plugin's id, which lives as long as the program
  std::uint8_t layer = 1;      // 0 back, 1 normal, 2 overlay
  std::uint32_t order = 0;
  std::int32_t z = 0;
  std::uint32_t sub_order = 0;
  std::array<std::uint64_t, 2> batch_key{0, 0};
  DrawBounds bounds;
  std::uint64_t tie = 0;  // orders equal keys alike on every client (the stable id); 0: the entity bits
  // A part's place in its element: the LocalZ and entity of the element's child it lies under
  // (itself, for a direct child), then its own LocalZ among that child's parts. 0 for an element.
  std::int32_t branch_z = 0;
  std::uint64_t branch = 0;
  std::int32_t local_z = 0;
  // The host gave it its element's keys (its plugin left it in the normal layer): a restack
  // keys it again in whichever layer the element now stands. Unset, the plugin's keys stay.
  bool host_keyed = false;
  friend bool operator==(const DrawItem&, const DrawItem&) = default;
};

struct DrawBatch {
  std::vector<DrawItem> items;  // one plugin, one batch key, one layer, in draw order
  std::string_view plugin_id;
  std::uint32_t order = 0;
  std::int32_t z = 0;
  std::array<std::uint64_t, 2> batch_key{0, 0};
  std::uint32_t sub_order = 0;
  std::uint8_t layer = 1;
  friend bool operator==(const DrawBatch&, const DrawBatch&) = default;
};

// A batch of the one item, with the item's keys.
DrawBatch single_item_batch(const DrawItem& item);

// Pixels of a target, measured from its top-left corner.
struct PixelRect {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  std::uint64_t area() const { return std::uint64_t{width} * height; }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct PassContext {
  gpu::RenderPass* pass = nullptr;
  core::Camera camera;
  std::uint32_t* draw_counter = nullptr;  // a plugin adds 1 per draw call
  std::uint32_t target_width = 0;
  std::uint32_t target_height = 0;
  core::ToolState* tool_state = nullptr;
  const gpu::BindGroup* shared_camera_bind_group = nullptr;
  float scale_factor = 1.0f;
  // The scissor the pass holds when a draw begins (a repainted rectangle, or the whole target
  // when empty): a plugin that narrows the scissor keeps within it and sets it again after.
  PixelRect scissor;
  PixelRect scissor_or_target() const {
    return scissor.width == 0 || scissor.height == 0 ? PixelRect{0, 0, target_width, target_height} : scissor;
  }
};

}  // namespace tarvel::scene
