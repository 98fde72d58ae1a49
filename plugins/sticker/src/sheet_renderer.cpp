/*
 * Draws the card behind each sticker stack as an instanced quad. init_gpu builds the pipeline and
 * buffers, then prepare turns changed stacks into instances stored by sheet entity and emits a
 * draw item for each. draw looks those instances up again, copies them to the GPU and records one
 * call per batch. Instances outlive the frame, so a stack that has not changed can still be drawn.
 * begin_frame has to run before a frame's first draw, because the write cursor and the retired
 * buffers both belong to a single frame.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <string>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/gpu/command.hpp"
#include "tarvel/gpu/device.hpp"
#include "tarvel/plugins/sticker/register.hpp"
#include "tarvel/plugins/sticker/render_plugin.hpp"
#include "tarvel/plugins/text/behavior.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/render_api/depth_stencil.hpp"
#include "tarvel/utils/log.hpp"
#include "tarvel/utils/text/segmenter.hpp"

namespace tarvel::plugin_sticker {

struct SheetGpu {
  std::optional<gpu::RenderPipeline> pipeline;
  std::optional<gpu::BindGroupLayout> camera_layout;
  std::optional<gpu::Buffer> quad_buffer;
  std::optional<gpu::Buffer> camera_buffer;
  std::optional<gpu::BindGroup> camera_bind_group;
  std::optional<gpu::Buffer> instance_buffer;
  // Buffers replaced while a frame still draws from them, dropped with the next frame.
  std::vector<gpu::Buffer> retired;
  // Instances already written this frame: queue writes land before the frame's
  // commands run, so each draw call of a frame takes a region of its own.
  std::uint64_t cursor = 0;
  gpu::Device device;
};

namespace {

constexpr const char* kLogTarget = "tarvel_plugin_sticker::renderer";
constexpr Color kWhite{1.0f, 1.0f, 1.0f, 1.0f};

// A failed creation is logged and becomes an empty optional, so the renderer goes on without that
// object and later steps test for it.
template <class T>
std::optional<T> logged(std::expected<T, gpu::Error> made) {
  if (!made) {
    utils::log(utils::LogLevel::Error, kLogTarget, made.error().to_string());
    return std::nullopt;
  }
  return std::move(*made);
}


// Offsets follow the field order of StickerSheetInstance, and locations 1 to 7 match the i_ inputs
// of the sheet shader. Location 0 belongs to the quad corner in the other vertex buffer. A field
// added or moved must change in all three places.
gpu::VertexBufferLayout instance_layout() {
  using gpu::VertexFormat;
  return {sizeof(StickerSheetInstance),
          gpu::VertexStepMode::Instance,
          {{VertexFormat::Float32x2, 0, 1},
           {VertexFormat::Float32x2, 8, 2},
           {VertexFormat::Float32x2, 16, 3},
           {VertexFormat::Float32, 24, 4},
           {VertexFormat::Float32, 28, 5},
           {VertexFormat::Float32x4, 32, 6},
           {VertexFormat::Float32x4, 48, 7}}};
}

// Makes sure a buffer for at least n instances exists. Growth moves the old buffer to retired
// instead of destroying it, and its contents are not copied over. With capacity unchanged, this
// only creates a buffer that is absent, so a creation that failed is tried again on the next call.
void ensure_instance_buffer(SheetGpu& gpu, std::uint64_t& capacity, std::uint64_t n) {
  const std::uint64_t wanted = sheet_capacity_for(capacity, n);
  if (wanted != capacity) {
    capacity = wanted;
    if (gpu.instance_buffer) gpu.retired.push_back(std::move(*gpu.instance_buffer));
    gpu.instance_buffer.reset();
  }
  if (gpu.instance_buffer || !gpu.device) return;
  gpu.instance_buffer = logged(gpu.device.create_buffer(
      {"sticker_sheet_instance_buffer", capacity * sizeof(StickerSheetInstance),
       gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst}));
}

// Axis-aligned bounds of the card (−size/2, size/2) under the transform.
scene::DrawBounds card_bounds(const StickerSheetInstance& i) {
  const float hw = std::fabs(i.size[0] * i.scale[0]) / 2.0f, hh = std::fabs(i.size[1] * i.scale[1]) / 2.0f;
  // Half extents of the rotated rectangle. A 100 by 60 card at a quarter turn has hw 50 and hh 30
  // with c 0 and s 1, giving ex 30 and ey 50. The absolute values keep mirrored scales and all
  // angles positive.
  const float c = std::fabs(std::cos(i.rotation)), s = std::fabs(std::sin(i.rotation));
  const float ex = hw * c + hh * s, ey = hw * s + hh * c;
  return {i.position[0] - ex, i.position[1] - ey, i.position[0] + ex, i.position[1] + ey};
}

}  // namespace

// An empty clock function falls back to the text system's clock.
StickerRenderPlugin::StickerRenderPlugin(std::function<double()> now_ms)
    : now_ms_(now_ms ? std::move(now_ms) : std::function<double()>(&plugin_text::text_system_now_ms)),
      segmenter_(std::make_unique<utils::text::Segmenter>()),
      gpu_(std::make_unique<SheetGpu>()) {}

// Defined here, where SheetGpu is a complete type, as deleting it through its owning pointer
// requires.
StickerRenderPlugin::~StickerRenderPlugin() = default;

bool StickerRenderPlugin::has_pipeline() const { return gpu_->pipeline.has_value(); }

std::uint64_t sheet_capacity_for(std::uint64_t current, std::uint64_t n) {
  if (current >= n) return current;
  // Rounds up to a power of two with a floor of 64, so small increases rarely reallocate: 10 gives
  // 64 and 65 gives 128. Capacity does not shrink.
  return std::bit_ceil(std::max<std::uint64_t>(n, 64));
}

StickerSheetInstance sheet_instance(const StickerStack& stack, const StickerStackAnimation* animation,
                                    const core::Transform& t) {
  // Both gradient ends come from the one stored colour, with start mixed from end and not from the
  // raw colour.
  const Color end = mix_color(parse_sticker_color(stack.color), kWhite, 0.12f);
  const Color start = mix_color(end, kWhite, 0.05f);
  // Sides are held to at least 48. The curl runs from 0.82 at progress 0 to 1.0 at progress 1. The
  // shader starts its hover effect above 0.90, so the flap appears once progress passes about
  // 0.44.
  return StickerSheetInstance{{t.x, t.y},
                              {t.scale_x, t.scale_y},
                              {std::max(stack.width, 48.0f), std::max(stack.height, 48.0f)},
                              t.rotation,
                              0.82f + 0.18f * (animation ? animation->progress : 0.0f),
                              start,
                              end};
}

void StickerRenderPlugin::init_gpu(renderer::RenderTarget& target) {
  const gpu::Device& device = target.device;
  // Stored before anything can fail, since ensure_instance_buffer creates its buffers from this
  // copy.
  gpu_->device = device;
  auto layout = logged(device.create_bind_group_layout(
      {"sticker_sheet_camera_layout",
       {gpu::BindGroupLayoutEntry{0, gpu::ShaderStage::Vertex | gpu::ShaderStage::Fragment,
                                  gpu::BindingType::UniformBuffer}}}));
  // Returning early leaves the pipeline empty on a first run, and draw then does nothing.
  if (!layout) return;
  auto module = logged(device.create_shader_module({"sticker_sheet_shader", sticker_sheet_shader_source()}));
  auto pipeline_layout = logged(device.create_pipeline_layout({"sticker_sheet_pipeline_layout", {*layout}}));
  if (!module || !pipeline_layout) return;
  gpu::RenderPipelineDescriptor d;
  d.label = "sticker_sheet_pipeline";
  d.layout = *pipeline_layout;
  d.vertex = {*module,
              "vs_main",
              {gpu::VertexBufferLayout{8, gpu::VertexStepMode::Vertex, {{gpu::VertexFormat::Float32x2, 0, 0}}},
               instance_layout()}};
  // Without it the board pass refuses the pipeline and the whole frame is lost.
  d.depth_stencil = renderer::ignored_depth_stencil();
  // Sample count and colour format have to equal those of the target the pass renders to.
  d.sample_count = target.sample_count;
  // The shader multiplies colour by alpha itself. Straight alpha blending would multiply a second
  // time and darken the soft edges.
  d.fragment = gpu::FragmentState{*module,
                                  "fs_main",
                                  {gpu::ColorTargetState{target.config.format, gpu::BlendState::premultiplied_alpha(),
                                                         gpu::ColorWrites::All}}};
  gpu_->pipeline = logged(device.create_render_pipeline(d));
  // Two triangles of three corners each on a unit square around the origin, matching the six
  // vertices in draw.
  const std::array<float, 12> quad{-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
  gpu_->quad_buffer = logged(device.create_buffer_init("sticker_sheet_quad_vertex_buffer", gpu::BufferUsage::Vertex,
                                                       std::as_bytes(std::span(quad))));
  // A placeholder view to fill the buffer; draw writes the real camera before using it.
  const renderer::CameraUniform camera = renderer::camera_uniform_from_camera({800.0f, 600.0f, 0.0f, 0.0f, 1.0f});
  gpu_->camera_buffer = logged(device.create_buffer_init(
      "sticker_sheet_camera_buffer", gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst,
      std::as_bytes(std::span(&camera, 1))));
  if (gpu_->camera_buffer) {
    gpu_->camera_bind_group = logged(device.create_bind_group(
        {"sticker_sheet_camera_bind_group", *layout, {{0, gpu::BufferBinding{*gpu_->camera_buffer}}}}));
  }
  gpu_->camera_layout = *layout;
  // On a repeated init the existing instance buffer is dropped and one of the same capacity is
  // made from the device stored above.
  gpu_->instance_buffer.reset();
  ensure_instance_buffer(*gpu_, instance_capacity_, instance_capacity_);
}

void StickerRenderPlugin::begin_frame() {
  gpu_->cursor = 0;
  gpu_->retired.clear();
}

std::pair<std::uint32_t, std::uint32_t> StickerRenderPlugin::instance_counts() const {
  const auto n = static_cast<std::uint32_t>(instances_.size());
  return {n, n};
}

void StickerRenderPlugin::prepare(core::World& world, std::span<const Entity> dirty, scene::RenderContext& ctx,
                                  std::vector<scene::DrawItem>& items) {
  if (ctx.gpu == nullptr || !ctx.gpu->device) return;
  // Stored instances are keyed by sheet entity and survive between frames, so those of dead sheets
  // are removed here.
  std::erase_if(instances_, [&](const auto& entry) { return !world.alive(entry.first); });
  for (const Entity e : dirty) {
    if (!world.has<StickerStackMarker>(e)) continue;
    const auto* link = world.get<StickerStackVisualLink>(e);
    if (link == nullptr) continue;
    // The dirty list names the stack, but the instance and the draw item belong to its sheet
    // child.
    const Entity sheet = link->slots[kSheet3];
    if (sheet == Entity{} || !world.alive(sheet)) continue;
    const auto* stack = world.get<StickerStack>(e);
    const auto* own = world.get<core::Transform>(sheet);
    // Without its data the sheet must not keep an old instance, or draw would still find it.
    if (stack == nullptr || own == nullptr) {
      instances_.erase(sheet);
      continue;
    }
    std::optional<core::Transform> placed;
    // A transform from the active tool state comes first, then the world transform, then the
    // sheet's own one as a last resort.
    if (ctx.tool_state) placed = core::effective_world_transform(*ctx.tool_state, world, sheet);
    if (!placed) placed = core::world_transform(world, sheet);
    const StickerSheetInstance instance =
        sheet_instance(*stack, world.get<StickerStackAnimation>(e), placed.value_or(*own));
    instances_[sheet] = instance;
    scene::DrawItem item;
    item.entity = sheet;
    item.plugin_id = kPluginId;
    item.layer = core::kNormalLayer;
    const auto* lz = world.get<core::LocalZ>(sheet);
    item.z = lz ? lz->value : 0;
    item.bounds = card_bounds(instance);
    items.push_back(item);
  }
  // Sizing for at least one instance gets a buffer made even when no stack exists yet.
  ensure_instance_buffer(*gpu_, instance_capacity_, std::max<std::uint64_t>(instances_.size(), 1));
}

void StickerRenderPlugin::draw(renderer::RenderBackend& backend, const scene::DrawBatch& batch,
                               scene::PassContext& pass) {
  const renderer::RenderTarget* target = backend.target();
  if (batch.items.empty() || target == nullptr || !target->queue || !gpu_->pipeline || pass.pass == nullptr) return;
  // Either camera binding will do; the shared one is preferred when both exist.
  if (pass.shared_camera_bind_group == nullptr && !gpu_->camera_bind_group) return;
  draw_list_.clear();
  for (const scene::DrawItem& item : batch.items) {
    // Items without a stored instance are skipped, so the draw count comes from draw_list_ and not
    // from the batch.
    if (auto it = instances_.find(item.entity); it != instances_.end()) draw_list_.push_back(it->second);
  }
  if (draw_list_.empty()) return;
  if (gpu_->camera_buffer) {
    const renderer::CameraUniform camera = renderer::camera_uniform_from_camera(pass.camera);
    (void)target->queue.write_buffer(*gpu_->camera_buffer, 0, std::as_bytes(std::span(&camera, 1)));
  }
  // A region past the calls drawn before in this frame; a full buffer is
  // replaced by a larger one and this call starts at its beginning.
  if (gpu_->cursor + draw_list_.size() > instance_capacity_) {
    // At least doubling guarantees a new buffer, which is what allows the cursor to return to 0.
    // With capacity 64, cursor 50 and 30 more instances, need is 128; the old buffer is retired
    // and still feeds the earlier call.
    const std::uint64_t need = std::max<std::uint64_t>(gpu_->cursor + draw_list_.size(), 2 * instance_capacity_);
    ensure_instance_buffer(*gpu_, instance_capacity_, need);
    gpu_->cursor = 0;
  }
  ensure_instance_buffer(*gpu_, instance_capacity_, draw_list_.size());
  if (!gpu_->instance_buffer) return;
  const std::uint64_t offset = gpu_->cursor * sizeof(StickerSheetInstance);
  (void)target->queue.write_buffer(*gpu_->instance_buffer, offset, std::as_bytes(std::span(draw_list_)));
  gpu_->cursor += draw_list_.size();
  if (!gpu_->quad_buffer) return;
  pass.pass->set_pipeline(*gpu_->pipeline);
  pass.pass->set_bind_group(0, pass.shared_camera_bind_group ? *pass.shared_camera_bind_group
                                                             : *gpu_->camera_bind_group);
  pass.pass->set_vertex_buffer(0, *gpu_->quad_buffer);
  // Binding at the byte offset lets the draw start at instance 0 while reading only this call's
  // region.
  pass.pass->set_vertex_buffer(1, *gpu_->instance_buffer, offset);
  pass.pass->draw(6, static_cast<std::uint32_t>(draw_list_.size()), 0, 0);
  if (pass.draw_counter) ++*pass.draw_counter;
}

void StickerRenderPlugin::draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item,
                                     scene::PassContext& pass) {
  draw(backend, scene::single_item_batch(item), pass);
}

}  // namespace tarvel::plugin_sticker
