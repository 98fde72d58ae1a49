/*
 * Keeps a uniform buffer and bind group for each audio card and draws the cards from them.
 * init_gpu must run first: it builds the pipeline, camera and quad that the cards share. prepare
 * then brings the cache up to date for the dirty entities and emits their draw items, and draw
 * passes the batch and the cache on to draw_media_cards. When a step of init_gpu fails, the error
 * is logged and the members after it stay empty, so later calls test the handles they need.
 */
#include "tarvel/plugins/audio-element/renderer.hpp"

#include <algorithm>
#include <cmath>

#include "tarvel/core/components/bounding_box.hpp"
#include "tarvel/core/components/hierarchy.hpp"
#include "tarvel/core/components/transform.hpp"
#include "tarvel/core/components/z_index.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/audio-element/components.hpp"
#include "tarvel/plugins/audio-element/media_card_draw.hpp"
#include "tarvel/plugins/audio-element/register.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/render_api/depth_stencil.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_audio_element {
namespace {

constexpr std::string_view kLogTarget = "tarvel_plugin_audio_element::renderer";

void report(const gpu::Error& error) { utils::log(utils::LogLevel::Error, kLogTarget, error.to_string()); }

// Both bind groups use this one shape, a single uniform buffer at binding 0 that both shader
// stages can read.
gpu::BindGroupLayoutDescriptor uniform_layout(const char* label) {
  return {label, {gpu::BindGroupLayoutEntry{0, gpu::ShaderStage::Vertex | gpu::ShaderStage::Fragment,
                                            gpu::BindingType::UniformBuffer}}};
}

}  // namespace

// The progress stays 0 unless the duration is above 0.01, which keeps the division away from zero
// and also covers a NaN duration. A position of 30 in a duration of 60 gives 0.5, and a position
// past the end gives 1.
AudioUniform audio_uniform(float x, float y, float sx, float sy, float rotation, float width, float height,
                           bool playing, float position, float duration) {
  AudioUniform u;
  u.world_size = {width * sx, height * sy};
  // x and y are the card's centre, while world_pos is its minimum corner. A 300 by 100 card at
  // (10, 20) with scale 2 by 1 has the size 600 by 100 and the corner (-290, -30).
  u.world_pos = {x - u.world_size[0] / 2, y - u.world_size[1] / 2};
  u.rotation = rotation;
  u.is_playing = playing ? 1.0f : 0.0f;
  // min(max()) and not std::clamp: a NaN ratio must not reach undefined behaviour.
  u.progress = duration > 0.01f ? std::min(std::max(position / duration, 0.0f), 1.0f) : 0.0f;
  u.accent = {0.42f, 0.36f, 0.91f, 1.0f};
  u.bg = {1.0f, 1.0f, 1.0f, 1.0f};
  return u;
}

std::string_view AudioRenderPlugin::id() const { return kPluginId; }

bool AudioRenderPlugin::draws_entity(const core::World& world, scene::Entity e) const {
  return world.has<AudioSource>(e);
}

std::vector<ecs::ComponentId> AudioRenderPlugin::watched_component_types() const {
  // These are the components that prepare's result depends on. Parent is among them because the
  // placement is a world transform, and AudioPlayback because the uniform holds the progress and
  // the playing flag. A component newly read in prepare belongs here too.
  static const std::vector<ecs::ComponentId> types{
      ecs::component_id<core::Transform>(),   ecs::component_id<AudioSource>(), ecs::component_id<AudioPlayback>(),
      ecs::component_id<core::BoundingBox>(), ecs::component_id<core::ZIndex>(), ecs::component_id<core::ZOrder>(),
      ecs::component_id<core::Parent>()};
  return types;
}

// The pointer leads into the cache, so it must not be kept across prepare or init_gpu, which can
// erase the entry.
const AudioUniform* AudioRenderPlugin::cached(scene::Entity e) const {
  auto it = cache_.find(e);
  return it == cache_.end() ? nullptr : &it->second.uniform;
}

void AudioRenderPlugin::init_gpu(renderer::RenderTarget& target) {
  const gpu::Device& device = target.device;
  // Everything is dropped first, so a failure further down leaves empty members and not handles of
  // the previous device.
  card_layout_.reset();
  pipeline_.reset();
  camera_buffer_.reset();
  camera_bind_group_.reset();
  vertex_buffer_.reset();
  index_buffer_.reset();
  auto card = device.create_bind_group_layout(uniform_layout("audio_bind_group_layout"));
  auto camera = device.create_bind_group_layout(uniform_layout("audio_camera_bind_group_layout"));
  // One error is logged even if both layouts failed: the card's if it has one, otherwise the
  // camera's.
  if (!card || !camera) return report(card ? camera.error() : card.error());
  card_layout_ = *card;
  auto module = device.create_shader_module({"audio_shader", audio_shader_source()});
  if (!module) return report(module.error());
  // The order sets the group numbers: the camera is group 0 and the card is group 1, and the
  // shader's declarations have to agree.
  auto layout = device.create_pipeline_layout({"audio_pipeline_layout", {*camera, *card}});
  if (!layout) return report(layout.error());
  gpu::RenderPipelineDescriptor desc;
  desc.label = "audio_pipeline";
  desc.layout = *layout;
  // A vertex is 16 bytes: two floats at offset 0 for location 0 and two at offset 8 for location
  // 1. The quad array below must keep this layout.
  desc.vertex = {*module, "vs_main",
                 {gpu::VertexBufferLayout{16, gpu::VertexStepMode::Vertex,
                                          {{gpu::VertexFormat::Float32x2, 0, 0}, {gpu::VertexFormat::Float32x2, 8, 1}}}}};
  desc.depth_stencil = renderer::ignored_depth_stencil();
  // The sample count and the colour format come from the target, since a pipeline only fits passes
  // that have the same ones.
  desc.sample_count = target.sample_count;
  // Straight colour with its alpha, unlike the premultiplied renderers.
  desc.fragment = gpu::FragmentState{
      *module, "fs_main",
      {gpu::ColorTargetState{target.config.format, gpu::BlendState::alpha_blending(), gpu::ColorWrites::All}}};
  auto pipeline = device.create_render_pipeline(desc);
  if (!pipeline) return report(pipeline.error());
  pipeline_ = *pipeline;
  // This camera only gives the buffer valid contents until update_camera or prepare writes the
  // real one.
  const renderer::CameraUniform initial = renderer::camera_uniform_from_camera({800.0f, 600.0f, 0.0f, 0.0f, 1.0f});
  auto camera_buffer = device.create_buffer_init("audio_camera_buffer", gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst,
                                                 std::as_bytes(std::span(&initial, 1)));
  if (!camera_buffer) return report(camera_buffer.error());
  camera_buffer_ = *camera_buffer;
  auto camera_group = device.create_bind_group({"audio_camera_bind_group", *camera, {{0, gpu::BufferBinding{*camera_buffer}}}});
  if (!camera_group) return report(camera_group.error());
  camera_bind_group_ = *camera_group;
  // Four corners of a unit square, each written as two equal pairs. The indices make the triangles
  // 0-1-2 and 0-2-3, which share the diagonal from (0, 0) to (1, 1).
  const std::array<float, 16> quad{0, 0, 0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 1};
  const std::array<std::uint32_t, 6> indices{0, 1, 2, 0, 2, 3};
  if (auto b = device.create_buffer_init("audio_vertex_buffer", gpu::BufferUsage::Vertex, std::as_bytes(std::span(quad)))) {
    vertex_buffer_ = *b;
  }
  if (auto b = device.create_buffer_init("audio_index_buffer", gpu::BufferUsage::Index, std::as_bytes(std::span(indices)))) {
    index_buffer_ = *b;
  }
  // The old card buffers belong to the old device: they are made again on the next prepare.
  cache_.clear();
}

void AudioRenderPlugin::update_camera(const core::Camera& camera, renderer::RenderTarget& target) {
  if (!camera_buffer_) return;
  const renderer::CameraUniform u = renderer::camera_uniform_from_camera(camera);
  (void)target.queue.write_buffer(*camera_buffer_, 0, std::as_bytes(std::span(&u, 1)));
}

void AudioRenderPlugin::prepare(core::World& world, std::span<const scene::Entity> dirty, scene::RenderContext& ctx,
                                std::vector<scene::DrawItem>& items) {
  if (ctx.gpu == nullptr) return;
  if (ctx.camera_changed && camera_buffer_) {
    const renderer::CameraUniform u = renderer::camera_uniform_from_camera(ctx.camera);
    (void)ctx.gpu->queue.write_buffer(*camera_buffer_, 0, std::as_bytes(std::span(&u, 1)));
  }
  // Despawned cards are swept out here by looking at the whole cache, so they need not appear in
  // the dirty list.
  std::erase_if(cache_, [&](const auto& entry) { return !world.alive(entry.first); });
  if (!card_layout_) return;
  const gpu::Device& device = ctx.gpu->device;
  for (const scene::Entity e : dirty) {
    const auto* own = world.get<core::Transform>(e);
    const auto* source = world.get<AudioSource>(e);
    // An entity that has lost its transform or its source gives up its GPU objects and gets no
    // draw item.
    if (!own || !source) {
      cache_.erase(e);
      continue;
    }
    std::optional<core::Transform> placed;
    // The tool state is asked first, so a placement it holds for the entity wins over the world's.
    // The world transform comes next, and the card's own transform is the last resort.
    if (ctx.tool_state) placed = core::effective_world_transform(*ctx.tool_state, world, e);
    if (!placed) placed = core::world_transform(world, e);
    const core::Transform t = placed.value_or(*own);
    const auto* playback = world.get<AudioPlayback>(e);
    const AudioUniform u = audio_uniform(t.x, t.y, t.scale_x, t.scale_y, t.rotation, source->width, source->height,
                                         playback && playback->playing, playback ? playback->position : 0.0f,
                                         source->duration);
    const auto bytes = std::as_bytes(std::span(&u, 1));
    if (auto it = cache_.find(e); it != cache_.end()) {
      // The buffer is written only when the uniform differs, so a card that is dirty for another
      // reason, such as its z, costs no upload.
      if (!(it->second.uniform == u)) (void)ctx.gpu->queue.write_buffer(it->second.buffer, 0, bytes);
      it->second.uniform = u;
    } else {
      auto buffer = device.create_buffer_init("audio_uniform_buffer", gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst, bytes);
      // On failure the card gets neither a cache entry nor a draw item, and creation is tried
      // again the next time it is dirty.
      if (!buffer) {
        report(buffer.error());
        continue;
      }
      auto group = device.create_bind_group({"audio_bind_group", *card_layout_, {{0, gpu::BufferBinding{*buffer}}}});
      if (!group) {
        report(group.error());
        continue;
      }
      cache_.emplace(e, CardGpu{*buffer, *group, u});
    }
    const float w = source->width, h = source->height;
    // Local space has its origin at the card's centre. The source's size is used only when the
    // entity has no bounding box.
    core::Rect local{-w / 2, -h / 2, w / 2, h / 2};
    if (const auto* box = world.get<core::BoundingBox>(e)) local = {box->min_x, box->min_y, box->max_x, box->max_y};
    const core::Rect r = core::transformed_rect_bounds(local, t.x, t.y, t.scale_x, t.scale_y, t.rotation);
    scene::DrawItem item;
    item.entity = e;
    item.plugin_id = kPluginId;
    item.bounds = {r.min_x, r.min_y, r.max_x, r.max_y};
    item.layer = 1;
    items.push_back(item);
  }
}

void AudioRenderPlugin::draw(renderer::RenderBackend&, const scene::DrawBatch& batch, scene::PassContext& pass) {
  draw_media_cards(batch, pass, pipeline_, camera_bind_group_, vertex_buffer_, index_buffer_, cache_);
}

void AudioRenderPlugin::draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item, scene::PassContext& pass) {
  // The single item is wrapped as a batch so that it takes the same path as draw.
  draw(backend, scene::single_item_batch(item), pass);
}

}  // namespace tarvel::plugin_audio_element
