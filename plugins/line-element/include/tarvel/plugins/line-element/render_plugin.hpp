#pragma once
// The connector render plugin: every frame it brings the records of the
// board's one main LineRenderer in line with the world and the edit preview
// (only the connectors that changed, moved with something, or follow a
// preview are rebuilt), hands the host one draw item per visible connector,
// draws the batches' records merged into as few instance ranges as possible,
// draws the selected connector's highlight and edit handles, and draws the
// drawing tools' outline previews from temporary records.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "tarvel/gpu/device.hpp"
#include "tarvel/plugins/line-element/line_renderer.hpp"
#include "tarvel/scene/render_plugin.hpp"

namespace tarvel::plugin_line_element {

// One round edit handle; 64 bytes.
struct HandleInstance {
  std::array<float, 2> center{};  // world
  float radius = 0.0f;            // screen pixels at zoom 1
  float reserved0 = 0.0f;
  std::array<float, 4> fill_color{};
  std::array<float, 4> border_color{};
  float border_width = 0.0f;  // screen pixels at zoom 1
  std::array<float, 3> reserved1{};
  friend bool operator==(const HandleInstance&, const HandleInstance&) = default;
};
static_assert(sizeof(HandleInstance) == 64);

// batch_key[0] of the selected connector's overlay item.
inline constexpr std::uint64_t kOverlayBatchKey = 2;

class LineElementRenderPlugin final : public scene::RenderPlugin {
 public:
  std::string_view id() const override;
  void init_gpu(renderer::RenderTarget& target) override;
  void update_camera(const core::Camera& camera, renderer::RenderTarget& target) override;
  bool draws_entity(const core::World& world, scene::Entity e) const override;
  std::vector<ecs::ComponentId> watched_component_types() const override;
  void prepare(core::World& world, std::span<const scene::Entity> dirty, scene::RenderContext& ctx,
               std::vector<scene::DrawItem>& items) override;
  void draw(renderer::RenderBackend& backend, const scene::DrawBatch& batch, scene::PassContext& pass) override;
  void draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item, scene::PassContext& pass) override;
  void draw_preview(renderer::RenderBackend& backend, scene::PassContext& pass) override;
  std::pair<std::uint32_t, std::uint32_t> instance_counts() const override { return {drawn_count, examined_count}; }
  // Its items' boxes are grown by the stroke's and arrowheads' reach.
  bool item_bounds_hold_pixels() const override { return true; }

  std::vector<HandleInstance> handle_instances;
  std::optional<LineRenderer> main_lines;
  std::optional<LineRenderer> overlay_lines;
  std::unordered_map<scene::Entity, std::vector<std::uint64_t>> record_keys_by_connector;
  // The connector last drawn under a handle drag: rebuilt from its stored geometry once the drag is gone.
  std::optional<scene::Entity> handle_edit_shown;
  std::optional<gpu::Buffer> camera_buffer;
  std::optional<gpu::BindGroup> camera_bind_group;
  std::optional<gpu::BindGroupLayout> camera_bind_group_layout;
  std::optional<gpu::RenderPipeline> handle_pipeline;
  std::optional<gpu::Buffer> handle_instance_buffer;
  std::uint64_t handle_buffer_capacity = 0;
  std::uint32_t examined_count = 0;
  std::uint32_t drawn_count = 0;
  bool overlay_drawn = false;
};

// The GLSL of "lines_handle_shader": entries vs_main and fs_main.
const char* lines_handle_shader_source();

}  // namespace tarvel::plugin_line_element
