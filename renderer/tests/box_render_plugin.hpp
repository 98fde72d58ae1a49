#pragma once
// The fixture "box" render plugin: solid-colour instanced quads in world
// units read through the shared camera, placed by the effective transform (a
// preview wins over the stored one) as the element renderers do, with counts
// of what it was asked to prepare and draw.

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <vector>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/renderer/host/render_world.hpp"

namespace tarvel::renderer::testing {

// Premultiplied RGBA of a box.
struct BoxColor {
  static constexpr const char* component_name = "BoxColor";
  std::array<float, 4> rgba{0.0f, 0.0f, 0.0f, 1.0f};
};

inline constexpr const char* kBoxShader = R"(
layout(std140, binding = BINDING(0, 0)) uniform Camera {
  mat4 view_proj;
  mat4 inv_view_proj;
  vec2 position;
  float zoom;
  float padding1;
  vec2 viewport_size;
  vec2 padding2;
} camera;
#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 corner;
layout(location = 1) in vec4 rect;
layout(location = 2) in vec4 colour;
layout(location = 0) out vec4 v_colour;
void vs_main() {
  vec2 world = mix(rect.xy, rect.zw, corner);
  gl_Position = camera.view_proj * vec4(world, 0.0, 1.0);
  v_colour = colour;
}
#endif
#ifdef TARVEL_FRAGMENT
layout(location = 0) in vec4 v_colour;
layout(location = 0) out vec4 out_colour;
void fs_main() { out_colour = v_colour; }
#endif
)";

class BoxRenderPlugin : public scene::RenderPlugin {
 public:
  struct Instance {
    std::array<float, 4> rect;
    std::array<float, 4> colour;
  };

  std::string_view id() const override { return "box"; }
  void init_gpu(RenderTarget& target) override {
    const gpu::Device& device = target.device;
    layout_ = *device.create_bind_group_layout(
        {.label = "box_camera_layout", .entries = {{.binding = 0, .type = gpu::BindingType::UniformBuffer}}});
    auto shader = device.create_shader_module({.label = "box_shader", .source = kBoxShader});
    if (!shader) return;
    gpu::DepthStencilState depth;
    auto pipeline = device.create_render_pipeline(
        {.label = "box_pipeline",
         .layout = *device.create_pipeline_layout({.label = "box_pipeline_layout", .bind_group_layouts = {layout_}}),
         .vertex = {*shader,
                    "vs_main",
                    {{8, gpu::VertexStepMode::Vertex, {{gpu::VertexFormat::Float32x2, 0, 0}}},
                     {32,
                      gpu::VertexStepMode::Instance,
                      {{gpu::VertexFormat::Float32x4, 0, 1}, {gpu::VertexFormat::Float32x4, 16, 2}}}}},
         .depth_stencil = depth,
         .fragment = gpu::FragmentState{*shader,
                                        "fs_main",
                                        {gpu::ColorTargetState{.format = target.config.format,
                                                               .blend = gpu::BlendState::premultiplied_alpha()}}}});
    if (!pipeline) return;
    pipeline_ = *pipeline;
    const std::array<float, 12> unit{0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
    corners_ = *device.create_buffer_init("box_corners", gpu::BufferUsage::Vertex, std::as_bytes(std::span(unit)));
    device_ = device;
    queue_ = target.queue;
  }
  void begin_frame() override { cursor_ = 0; }
  void update_world(core::World&, std::span<const Entity> entities) override {
    updated_with.assign(entities.begin(), entities.end());
  }
  bool redraw_on_tool_state() const override { return tool_redraw; }
  bool item_bounds_hold_pixels() const override { return bounds_hold; }
  bool draws_entity(const core::World& w, Entity e) const override {
    const auto* type = w.get<core::EntityType>(e);
    return type && type->name == "box";
  }
  std::vector<ecs::ComponentId> watched_component_types() const override {
    return {ecs::component_id<core::Transform>(), ecs::component_id<core::BoundingBox>(),
            ecs::component_id<core::EntityType>(), ecs::component_id<BoxColor>()};
  }
  void prepare(core::World& world, std::span<const Entity> dirty, scene::RenderContext& ctx,
               std::vector<scene::DrawItem>& items) override {
    ++prepare_calls;
    for (const Entity e : dirty) {
      prepared.push_back(e);
      const auto* box = world.get<core::BoundingBox>(e);
      if (!box || !draws_entity(world, e)) {
        instances_.erase(e);
        continue;
      }
      // A lazy plugin leaves entities out of view for later (prepared on the pan that shows them).
      if (lazy && (!ctx.visible || !ctx.visible->contains(e))) continue;
      // Where the element is shown: its preview (a drag, a collaborator's) over the stored place.
      std::optional<core::Transform> placed;
      if (ctx.tool_state) placed = core::effective_world_transform(*ctx.tool_state, world, e);
      if (!placed) placed = core::world_transform(world, e);
      const core::Rect r = entity_world_bounds(*box, placed);
      const auto* colour = world.get<BoxColor>(e);
      // `overreach` draws past the bounds the item states: a plugin that leaves its shadow out of them.
      instances_[e] = {{r.min_x - overreach, r.min_y - overreach, r.max_x + overreach, r.max_y + overreach},
                       colour ? colour->rgba : BoxColor{}.rgba};
      items.push_back(scene::DrawItem{e, "box", 1, 0, 0, 0, {0, 0}, {r.min_x, r.min_y, r.max_x, r.max_y}});
    }
  }
  void draw(RenderBackend&, const scene::DrawBatch& batch, scene::PassContext& pass) override {
    ++draw_calls;
    if (record_faults) {
      pass.pass->set_bind_group(0, gpu::BindGroup{});  // fails the pass's command buffer at submit
      return;
    }
    if (!issue_draws) {
      *pass.draw_counter += 1;
      return;
    }
    if (!pass.shared_camera_bind_group || !pipeline_) return;
    std::vector<Instance> records;
    for (const auto& item : batch.items) {
      if (auto it = instances_.find(item.entity); it != instances_.end()) records.push_back(it->second);
    }
    if (records.empty()) return;
    // Each draw of a frame gets its own range: queue writes land before the submit.
    const std::uint64_t bytes = records.size() * sizeof(Instance);
    if (!instance_buffer_ || cursor_ + bytes > instance_buffer_.size()) {
      const std::uint64_t size = std::max<std::uint64_t>(4096, 2 * (cursor_ + bytes));
      instance_buffer_ = *device_.create_buffer(
          {.label = "box_instances", .size = size, .usage = gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst});
      cursor_ = 0;
    }
    (void)queue_.write_buffer(instance_buffer_, cursor_, std::as_bytes(std::span(records)));
    pass.pass->set_pipeline(pipeline_);
    pass.pass->set_bind_group(0, *pass.shared_camera_bind_group);
    pass.pass->set_vertex_buffer(0, corners_);
    pass.pass->set_vertex_buffer(1, instance_buffer_, cursor_);
    pass.pass->draw(6, static_cast<std::uint32_t>(records.size()));
    *pass.draw_counter += 1;
    cursor_ += bytes;
  }

  bool lazy = false;
  bool bounds_hold = true;  // the items' bounds hold what they draw, so a change repaints only them
  float overreach = 0.0f;
  bool tool_redraw = false;  // redraws what it shows whenever the tool state changes
  std::vector<Entity> updated_with;  // the entities of the last world update
  // False: a draw is counted but nothing reaches the device, so a benchmark
  // can time the host's frame without the software rasteriser's geometry work.
  bool issue_draws = true;
  bool record_faults = false;  // every draw records a command that fails its submit
  std::uint32_t prepare_calls = 0;
  std::uint32_t draw_calls = 0;
  std::vector<Entity> prepared;

 private:
  gpu::Device device_;
  gpu::Queue queue_;
  gpu::BindGroupLayout layout_;
  gpu::RenderPipeline pipeline_;
  gpu::Buffer corners_;
  gpu::Buffer instance_buffer_;
  std::uint64_t cursor_ = 0;
  std::map<Entity, Instance> instances_;
};

}  // namespace tarvel::renderer::testing
