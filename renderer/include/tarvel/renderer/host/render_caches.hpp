#pragma once
// What the render path keeps in the host between frames: the world render
// pass's caches, the draw-list caches and the drag cache with its blit
// resources.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tarvel/core/camera.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/spatial/spatial_index.hpp"
#include "tarvel/ecs/entity.hpp"
#include "tarvel/gpu/device.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/renderer/host/draw_batch_list.hpp"
#include "tarvel/renderer/host/frame_damage.hpp"
#include "tarvel/scene/render_records.hpp"

namespace tarvel::renderer {

using ecs::Entity;
using EntitySet = std::unordered_set<Entity>;

// The items one plugin last produced for one entity; empty means prepared
// with nothing to draw.
struct PluginItems {
  std::string_view plugin_id;
  std::vector<scene::DrawItem> items;
};

struct SharedCamera {
  gpu::Buffer buffer;
  gpu::BindGroupLayout layout;
  gpu::BindGroup bind_group;
  CameraUpload upload;  // the camera last written
};

struct BatchFingerprint {
  std::uint64_t sum = 0;
  std::uint64_t xor_ = 0;
  std::uint64_t count = 0;
  friend bool operator==(const BatchFingerprint&, const BatchFingerprint&) = default;
};

struct DrawListCache {
  bool rebuild = false;
  bool built = false;
  std::shared_ptr<const EntitySet> drawn;
  std::vector<scene::DrawItem> list;
  // The list before the last, emptied: its storage holds the next one.
  std::vector<scene::DrawItem> spare;
  std::optional<BatchFingerprint> fingerprint;
  DrawBatchList batches;
  // Items were left out under deep stacks once: the board says so once.
  bool warned_overdraw = false;
};

// The spatial index of element bounds is the world's `core::WorldBoundsIndex`.
struct WorldRenderCaches {
  std::unordered_map<Entity, std::vector<Entity>> children;
  std::optional<core::Camera> last_camera;
  // The last visible set (index hits and their direct children) and the index
  // it was read from: a frame with the same camera, index and children map
  // sees the same set, so it is taken as it is.
  std::shared_ptr<const EntitySet> visible;
  const core::SpatialIndex* visible_index = nullptr;
  std::optional<SharedCamera> shared_camera;
  std::uint64_t render_count = 0;
  std::unordered_map<std::string_view, EntitySet> plugin_entities;
  // A plugin's entities as the list its world update reads, in its set's order: dropped whenever
  // the set changes, listed again when asked for. A still board lists nothing anew each frame.
  std::unordered_map<std::string_view, std::vector<Entity>> plugin_entity_lists;
  // Entity -> one entry per plugin that has items for it: the item cache and
  // the entity plugins list in one.
  std::unordered_map<Entity, std::vector<PluginItems>> item_cache;
  // Every plugin with an entry in the item cache (and perhaps some whose entries are gone since).
  std::unordered_set<std::string_view> plugins_with_items;
  EntitySet changed_entities;
  // The selected, previewed and lifted entities at the tool state's last change.
  std::vector<Entity> tool_named;
  DrawListCache draw_list;
  // Held items of plugins that key their own items (the editor overlay), as
  // each plugin last prepared them: screen-wide chrome (layer 2 without
  // bounds) and items with bounds of their own. Their entity only names them:
  // chrome is drawn whatever it is, alive, in view or neither, so the overlay
  // shows on an empty board and with its selection scrolled off; a bounded
  // item is drawn while its bounds are in view.
  std::unordered_map<std::string_view, std::vector<scene::DrawItem>> chrome;
  // The held items this frame's view shows, in plugin-id order.
  std::vector<scene::DrawItem> chrome_shown;
  bool chrome_changed = false;
  // What changed items damaged since the last world pass handed its damage on.
  FrameDamage damage;
};

// 32 bytes, the blit shader's uniform.
struct BlitUniform {
  std::array<float, 2> inverse_row0{1.0f, 0.0f};
  std::array<float, 2> inverse_row1{0.0f, 1.0f};
  std::array<float, 2> base_center{0.5f, 0.5f};
  std::array<float, 2> current_center{0.5f, 0.5f};
  friend bool operator==(const BlitUniform&, const BlitUniform&) = default;
};
static_assert(sizeof(BlitUniform) == 32);

struct CaptureGeometry {
  float center_x = 0.0f;
  float center_y = 0.0f;
  float width = 1.0f;
  float height = 1.0f;
  float zoom = 1.0f;
};

// The board without the live entities, and the moving entities around their
// own bounds.
struct DragCache {
  std::vector<Entity> key;
  std::optional<gpu::Texture> static_texture;
  std::optional<gpu::TextureView> static_view;
  std::optional<gpu::Texture> moving_texture;
  std::optional<gpu::TextureView> moving_view;
  std::optional<gpu::BindGroupLayout> blit_layout;
  std::optional<gpu::Sampler> blit_sampler;
  std::optional<gpu::Buffer> blit_uniform;
  std::optional<gpu::BindGroup> blit_bind_group;
  CaptureGeometry capture;
  std::uint32_t moving_width = 0;
  std::uint32_t moving_height = 0;
  std::optional<gpu::TextureFormat> moving_format;
  float captured_zoom = 0.0f;
  bool valid = false;
  // What the frame loop compares to reuse the static picture.
  struct StaticKey {
    std::vector<Entity> live;
    float camera_x = 0.0f;
    float camera_y = 0.0f;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float zoom = 0.0f;
    friend bool operator==(const StaticKey&, const StaticKey&) = default;
  };
  std::optional<StaticKey> static_key;
  bool static_valid = false;
  bool failing = false;  // the last composite failed a step (logged when it began failing)
};

// The blit pipeline and what it draws with, made together.
struct DragBlitResources {
  gpu::ShaderModule shader;
  gpu::PipelineLayout pipeline_layout;
  gpu::RenderPipeline pipeline;
  gpu::Buffer compat_vertex_buffer;
  gpu::TextureFormat format = gpu::TextureFormat::Rgba8UnormSrgb;
  std::uint32_t static_width = 0;
  std::uint32_t static_height = 0;
};

// The quad that clears a repainted rectangle to the board's colour: a render pass clears only whole.
struct RepaintClearResources {
  gpu::RenderPipeline pipeline;
  gpu::BindGroup bind_group;
  gpu::Buffer uniform;
  gpu::Buffer compat_vertex_buffer;
  gpu::TextureFormat format = gpu::TextureFormat::Rgba8UnormSrgb;
  std::array<float, 4> colour{};  // as last written to the uniform
};

struct RenderCaches {
  WorldRenderCaches world;
  DragCache drag;
  std::optional<DragBlitResources> blit;
  std::optional<RepaintClearResources> repaint_clear;
  std::optional<DepthResources> repaint_depth;
  // Where a pan's kept picture passes on its way to its new place.
  std::optional<gpu::Texture> shift_scratch;
  // Entity -> transform at the last capture of the moving picture; ordered so
  // a frame's result never depends on hashing.
  std::map<Entity, core::Transform> anchor_transforms;
};

}  // namespace tarvel::renderer
