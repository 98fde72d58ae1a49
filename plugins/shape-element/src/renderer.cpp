/*
 * Keeps one GPU record per shape and draws the records as instanced quads. init_gpu builds the
 * pipelines and buffers, update_world notes deaths, prepare refreshes the records of the dirty
 * entities and emits a draw item for each one it keeps, and draw copies a batch's records into the
 * instance buffer. prepare has to come before draw, which takes its shapes from the cache and not
 * from the world. The batches of a frame share the instance buffer, one behind the other, until
 * begin_frame sets the write offset back to zero.
 */
#include "tarvel/plugins/shape-element/renderer.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/element_behavior_entries.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/gpu/device.hpp"
#include "tarvel/plugins/shape-element/geometry.hpp"
#include "tarvel/plugins/shape-element/register.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_shape_element {

namespace {

constexpr std::uint64_t kInstanceStride = sizeof(ShapeElementInstance);
constexpr std::string_view kLogTarget = "tarvel_plugin_shape_element::renderer";

std::array<float, 4> to_array(const Color& c) { return {c[0], c[1], c[2], c[3]}; }

// Both tests are Always, so each fragment that is not discarded replaces the stencil value with
// the reference draw sets, and depth is neither tested nor written. Front and back faces get the
// same state because a negative scale on one axis reverses the quad's winding.
gpu::DepthStencilState stencil_replace_state() {
  gpu::StencilFaceState face{gpu::CompareFunction::Always, gpu::StencilOperation::Keep, gpu::StencilOperation::Keep,
                             gpu::StencilOperation::Replace};
  gpu::DepthStencilState state;
  state.format = gpu::TextureFormat::Depth24PlusStencil8;
  state.depth_write_enabled = false;
  state.depth_compare = gpu::CompareFunction::Always;
  state.stencil_front = face;
  state.stencil_back = face;
  state.stencil_read_mask = 0xFF;
  state.stencil_write_mask = 0xFF;
  return state;
}

std::vector<gpu::VertexBufferLayout> vertex_layouts() {
  using gpu::VertexFormat;
  gpu::VertexBufferLayout quad{8, gpu::VertexStepMode::Vertex, {{VertexFormat::Float32x2, 0, 0}}};
  // Byte offsets of the ShapeElementInstance fields in declaration order. They have to follow any
  // change to that struct: the last row starts at 124 and is 16 bytes long, which ends at the
  // stride of 140.
  const std::array<std::pair<std::uint64_t, VertexFormat>, 12> rows{{{0, VertexFormat::Float32x2},
                                                                     {8, VertexFormat::Float32x2},
                                                                     {16, VertexFormat::Float32x2},
                                                                     {24, VertexFormat::Float32x4},
                                                                     {40, VertexFormat::Float32x4},
                                                                     {56, VertexFormat::Float32x4},
                                                                     {72, VertexFormat::Float32x2},
                                                                     {80, VertexFormat::Float32},
                                                                     {84, VertexFormat::Float32x4},
                                                                     {100, VertexFormat::Float32x2},
                                                                     {108, VertexFormat::Float32x4},
                                                                     {124, VertexFormat::Float32x4}}};
  gpu::VertexBufferLayout instances{kInstanceStride, gpu::VertexStepMode::Instance, {}};
  // Location 0 belongs to the quad's corner, so row i goes to location i + 1, giving 1 to 12.
  for (std::uint32_t i = 0; i < rows.size(); ++i) instances.attributes.push_back({rows[i].second, rows[i].first, i + 1});
  return {quad, instances};
}

}  // namespace

// The tags from 13 on are renumbered: ArrowBoth 13 to 16, SpeechBubble 14 to 17, Cloud 15 to 13,
// Database 16 to 15 and Plus 17 to 14. Code that reads a record's kind, such as
// shape_element_drawn_bounds, has to compare with these numbers and not with the tags.
std::uint32_t shader_kind(GeometryKind kind) {
  switch (kind) {
    case GeometryKind::ArrowBoth: return 16;
    case GeometryKind::SpeechBubble: return 17;
    case GeometryKind::Cloud: return 13;
    case GeometryKind::Database: return 15;
    case GeometryKind::Plus: return 14;
    default: return static_cast<std::uint32_t>(kind);
  }
}

ShapeElementInstance shape_element_instance(const core::Transform& t, const Geometry& g, const Fill* fill,
                                            const Stroke* stroke, const Shadow* shadow, const DbStrokeStyle* ring) {
  // The record starts all zero, so what a shape lacks stays off: no stroke means width 0, and no
  // fill or shadow means a fully transparent colour.
  ShapeElementInstance out;
  out.position = {t.x, t.y};
  out.scale = {t.scale_x, t.scale_y};
  switch (g.kind) {
    case GeometryKind::Circle: out.size = {2.0f * g.a, 2.0f * g.a}; break;
    case GeometryKind::Ellipse: out.size = {2.0f * g.a, 2.0f * g.b}; break;
    // This is the nominal size, so a cloud keeps its plain width and height here, unlike in
    // shape_element_geometry_size.
    default: out.size = {g.a, g.b}; break;
  }
  const float corner = g.kind == GeometryKind::RoundedRect ? g.c : 0.0f;
  out.geometry_params = {t.rotation, static_cast<float>(shader_kind(g.kind)), corner, stroke ? stroke->width : 0.0f};
  if (stroke) out.stroke_color = to_array(stroke->color);
  if (fill) {
    out.fill_color = to_array(fill->color);
    if (fill->kind == kGradientLinear || fill->kind == kGradientRadial) {
      // Zero in this slot is left for a fill without gradient, so linear and radial, which are 0
      // and 1 in Fill, become 1 and 2.
      out.packed_params[0] = fill->kind == kGradientLinear ? 1.0f : 2.0f;
      out.packed_params[1] = fill->angle;
      // The end colour takes the slot of the stroke colour written above, so this must come after
      // it. The stroke width in geometry_params is kept.
      out.stroke_color = to_array(fill->end_color);
    }
  }
  if (shadow) {
    out.shadow_offset = {shadow->offset_x, shadow->offset_y};
    out.shadow_blur_radius = shadow->blur_radius;
    out.shadow_color = to_array(shadow->color);
    out.shadow_widths = {shadow->top_width, shadow->bottom_width};
  }
  if (g.kind == GeometryKind::RoundedRect) out.border_radius = {corner, corner, corner, corner};
  if (ring) {
    out.packed_params[2] = static_cast<float>(ring->pattern);
    out.packed_params[3] = std::max(ring->spacing, 0.0f);
  }
  return out;
}

std::string_view ShapeElementRenderer::id() const { return kPluginId; }

void ShapeElementRenderer::update_world(core::World& world, std::span<const scene::Entity>) {
  // The flag outlives this frame's despawn list, since prepare may run only frames later. It is
  // set here and never cleared here; prepare takes it down.
  if (!world.tracker().despawned.empty()) sweep_ = true;
}

bool ShapeElementRenderer::draws_entity(const core::World& world, scene::Entity e) const {
  // This asks for less than prepare, which also wants a fill, a stroke or ClipChildren before it
  // makes a record.
  return world.has<core::Transform>(e) && world.has<Geometry>(e);
}

std::vector<ecs::ComponentId> ShapeElementRenderer::watched_component_types() const {
  // The list is built on the first call and copied out to each caller.
  static const std::vector<ecs::ComponentId> types{
      ecs::component_id<core::Transform>(),  ecs::component_id<Geometry>(),       ecs::component_id<Fill>(),
      ecs::component_id<Stroke>(),           ecs::component_id<Shadow>(),         ecs::component_id<DbStrokeStyle>(),
      ecs::component_id<core::BoundingBox>(), ecs::component_id<core::ClipChildren>(), ecs::component_id<core::ZIndex>(),
      ecs::component_id<core::ZOrder>(),     ecs::component_id<core::Parent>()};
  return types;
}

const ShapeElementInstance* ShapeElementRenderer::cached(scene::Entity e) const {
  // The pointer stays good while the entity keeps its record, as a rehash of the map does not move
  // its elements; the next prepare may erase the record or overwrite it in place.
  auto it = cache_.find(e);
  return it == cache_.end() ? nullptr : &it->second;
}

void ShapeElementRenderer::init_gpu(renderer::RenderTarget& target) {
  const gpu::Device& device = target.device;
  auto layout = device.create_bind_group_layout(
      {"shape_camera_bind_group_layout",
       {gpu::BindGroupLayoutEntry{0, gpu::ShaderStage::Vertex | gpu::ShaderStage::Fragment,
                                  gpu::BindingType::UniformBuffer}}});
  // Without this layout or the one below nothing further can be built, so the pipelines stay empty
  // and draw later gives up when it finds none.
  if (!layout) return;
  const auto pipeline_layout = device.create_pipeline_layout({"shape_pipeline_layout", {*layout}});
  if (!pipeline_layout) return;
  const gpu::TextureFormat format = target.config.format;

  // The drawing writes the stencil of every shape it draws (reference 1 where a fragment
  // stays), so the clipped text after it needs no mask pass of its own.
  const auto build = [&](bool plain, std::optional<gpu::RenderPipeline>& drawing) {
    auto module = device.create_shader_module({plain ? "shape_plain_shader" : "shape_shader", shape_shader_source(plain)});
    if (!module) {
      utils::log(utils::LogLevel::Error, kLogTarget, module.error().to_string());
      return;
    }
    gpu::RenderPipelineDescriptor main;
    main.label = plain ? "shape_plain_pipeline" : "shape_pipeline";
    main.layout = *pipeline_layout;
    main.vertex = {*module, "vs_main", vertex_layouts()};
    main.depth_stencil = stencil_replace_state();
    main.sample_count = target.sample_count;
    main.fragment = gpu::FragmentState{*module, "fs_main",
                                       {gpu::ColorTargetState{format, gpu::BlendState::premultiplied_alpha(),
                                                              gpu::ColorWrites::All}}};
    if (auto p = device.create_render_pipeline(main)) {
      drawing = *p;
    } else {
      // A failed build is logged and leaves its pipeline empty. Without the plain one draw uses
      // the full program for each record; without the full one it draws nothing.
      utils::log(utils::LogLevel::Error, kLogTarget, p.error().to_string());
    }
  };
  build(false, main_pipeline_);
  build(true, plain_pipeline_);

  // Two triangles that form a unit square around the origin, which is why the draw calls ask for 6
  // vertices.
  const std::array<float, 12> corners{-0.5f, -0.5f, 0.5f, -0.5f, 0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, 0.5f};
  if (auto b = device.create_buffer_init("shape_quad_vertex_buffer", gpu::BufferUsage::Vertex,
                                         std::as_bytes(std::span(corners)))) {
    quad_buffer_ = *b;
  }
  // This camera is a fallback: draw binds it only when the pass brings no shared camera bind
  // group.
  const renderer::CameraUniform camera = renderer::camera_uniform_from_camera({800.0f, 600.0f, 0.0f, 0.0f, 1.0f});
  if (auto b = device.create_buffer_init("shape_camera_buffer", gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst,
                                         std::as_bytes(std::span(&camera, 1)))) {
    camera_buffer_ = *b;
    if (auto g = device.create_bind_group({"shape_camera_bind_group", *layout, {{0, gpu::BufferBinding{*b}}}})) {
      camera_bind_group_ = *g;
    }
  }
  (void)ensure_capacity(device, capacity_);
}

bool ShapeElementRenderer::ensure_capacity(const gpu::Device& device, std::uint32_t needed) {
  // Capacity grows to the next power of two, so 1500 records give 2048, and it never shrinks. The
  // old contents are not copied, so callers write their records after this call. When the creation
  // below fails, the new capacity stays and the next call tries again.
  if (needed > capacity_) {
    capacity_ = std::bit_ceil(needed);
    instance_buffer_.reset();
  }
  if (instance_buffer_) return true;
  auto b = device.create_buffer({"shape_instance_buffer", std::uint64_t{capacity_} * kInstanceStride,
                                 gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst});
  if (!b) return false;
  instance_buffer_ = *b;
  return true;
}

core::Rect shape_element_drawn_bounds(const ShapeElementInstance& in) {
  // The absolute value keeps a mirrored shape, with a negative scale, from getting a negative
  // extent.
  const float sx = std::fabs(in.size[0] * in.scale[0]);
  const float sy = std::fabs(in.size[1] * in.scale[1]);
  const float blur = 3.0f * std::fabs(in.shadow_blur_radius);
  // The allowance is 5% of the shorter side, whatever the stroke width in the record. ex and ey
  // are growth across both sides together and are halved with the size below: a plain 100 by 60
  // rect gets 3, so its half extents become 51.5 and 31.5.
  const float stroke = 0.05f * std::min(sx, sy);
  float ex = std::fabs(in.shadow_offset[0]) + blur + stroke;
  float ey = std::fabs(in.shadow_offset[1]) + blur + stroke;
  // The kind is stored as a float, and adding a half before the cast rounds it to the nearest
  // whole number.
  const auto kind = static_cast<int>(in.geometry_params[1] + 0.5f);
  // Shader kind 4 is the document, which grows by at least half its width. At 100 by 60 without a
  // shadow ex is 50 + 3 and ey is 3 + 3, giving half extents of 76.5 and 33.
  if (kind == 4) {
    ex = std::max(ex, 0.5f * sx) + stroke;
    ey += stroke;
  } else if (kind == 13) {
    // Shader kind 13 is the cloud. At a width of 100 the half extent becomes 59, which holds the
    // 56.5 its bumps reach.
    ex = std::max(ex, 0.18f * sx);
  }
  const float hx = 0.5f * (sx + ex), hy = 0.5f * (sy + ey);
  // Half extents of the upright box around the rotated quad. At a quarter turn c is 0 and s is 1,
  // so 51.5 and 31.5 simply change places.
  const float c = std::fabs(std::cos(in.geometry_params[0])), s = std::fabs(std::sin(in.geometry_params[0]));
  const float wx = c * hx + s * hy, wy = s * hx + c * hy;
  return {in.position[0] - wx, in.position[1] - wy, in.position[0] + wx, in.position[1] + wy};
}

void ShapeElementRenderer::prepare(core::World& world, std::span<const scene::Entity> dirty, scene::RenderContext& ctx,
                                   std::vector<scene::DrawItem>& items) {
  // This return comes before the sweep flag is taken, so a pass without a GPU leaves the sweep for
  // a later one.
  if (ctx.gpu == nullptr) return;
  // A despawned shape comes in `dirty` and leaves below; a full pass names only the living, and
  // one the host stopped naming (no geometry any more) may die unnamed later. The walk over every
  // record waits for a despawn: on a board of thousands it is most of a one-shape change.
  if (std::exchange(sweep_, false) || ctx.full_pass || !world.tracker().despawned.empty()) {
    std::erase_if(cache_, [&](const auto& entry) { return !world.alive(entry.first); });
    std::erase_if(clip_set_, [&](scene::Entity e) { return !world.alive(e); });
  }
  for (const scene::Entity e : dirty) {
    const auto* transform = world.get<core::Transform>(e);
    if (transform == nullptr) {
      cache_.erase(e);
      continue;
    }
    const auto* geometry = world.get<Geometry>(e);
    if (geometry == nullptr) {
      cache_.erase(e);
      clip_set_.erase(e);
      continue;
    }
    const auto* fill = world.get<Fill>(e);
    const auto* stroke = world.get<Stroke>(e);
    const bool clips = world.has<core::ClipChildren>(e);
    // A shape without fill and stroke still gets a record when it clips its children, because
    // drawing it is what marks the stencil for their text. Only when all three are absent is there
    // nothing to draw.
    if (fill == nullptr && stroke == nullptr && !clips) {
      cache_.erase(e);
      clip_set_.erase(e);
      continue;
    }
    if (clips) {
      clip_set_.insert(e);
    } else {
      clip_set_.erase(e);
    }
    std::optional<core::Transform> placed;
    // The tool state's placement is asked first, then the world transform, and the entity's own
    // Transform is the last resort. The record and the item's bounds below both use the result, so
    // they agree.
    if (ctx.tool_state) placed = core::effective_world_transform(*ctx.tool_state, world, e);
    if (!placed) placed = core::world_transform(world, e);
    const core::Transform t = placed.value_or(*transform);
    cache_[e] = shape_element_instance(t, *geometry, fill, stroke, world.get<Shadow>(e), world.get<DbStrokeStyle>(e));

    core::Rect local;
    if (const auto* box = world.get<core::BoundingBox>(e)) {
      local = {box->min_x, box->min_y, box->max_x, box->max_y};
    } else {
      const auto [w, h] = shape_element_geometry_size(*geometry);
      local = {-w / 2.0f, -h / 2.0f, w / 2.0f, h / 2.0f};
    }
    // The component's box can be smaller than what is painted, for instance with a shadow, so the
    // drawn bounds are joined to it. item_bounds_hold_pixels promises the host that an item's
    // bounds cover its pixels, and this union backs that.
    const core::Rect r = core::rect_union(core::transformed_rect_bounds(local, t.x, t.y, t.scale_x, t.scale_y, t.rotation),
                                          shape_element_drawn_bounds(cache_[e]));
    scene::DrawItem item;
    item.entity = e;
    item.plugin_id = kPluginId;
    item.bounds = {r.min_x, r.min_y, r.max_x, r.max_y};
    const auto* local_z = world.get<core::LocalZ>(e);
    item.z = local_z ? local_z->value : 0;
    item.layer = 1;
    items.push_back(item);
  }
  cached_ = static_cast<std::uint32_t>(cache_.size());
  // The count stays 0 when the context names no visible set.
  std::uint32_t visible = 0;
  if (ctx.visible) {
    for (const scene::Entity e : *ctx.visible) visible += cache_.contains(e) ? 1u : 0u;
  }
  visible_cached_ = visible;
}

void ShapeElementRenderer::draw(renderer::RenderBackend& backend, const scene::DrawBatch& batch,
                                scene::PassContext& pass) {
  const renderer::RenderTarget* target = backend.target();
  if (batch.items.empty() || target == nullptr) return;
  staged_.clear();
  std::vector<scene::Entity> missing;
  for (const scene::DrawItem& item : batch.items) {
    auto it = cache_.find(item.entity);
    // An item without a record is skipped, so positions in staged_ need not match positions in the
    // batch; from here on only staged_ is counted.
    if (it == cache_.end()) {
      missing.push_back(item.entity);
      continue;
    }
    staged_.push_back(it->second);
  }
  // The log level is asked first so that the list of names is built only when it will be written.
  if (!missing.empty() && utils::log_enabled(utils::LogLevel::Warn)) {
    std::string names = "[";
    for (std::size_t i = 0; i < missing.size(); ++i) names += (i ? ", " : "") + missing[i].debug_string();
    utils::log(utils::LogLevel::Warn, kLogTarget,
               "shape batch missing instances: items=" + std::to_string(batch.items.size()) + " missing=" + names + "]");
  }
  if (staged_.empty()) {
    std::string names = "[";
    for (std::size_t i = 0; i < batch.items.size(); ++i) {
      names += (i ? ", " : "") + batch.items[i].entity.debug_string();
    }
    utils::log(utils::LogLevel::Warn, kLogTarget,
               "shape batch has items but no instances: items=" + std::to_string(batch.items.size()) +
                   " entities=" + names + "]");
    return;
  }
  const auto n = static_cast<std::uint32_t>(staged_.size());
  // The room needed includes what earlier batches of this frame have used, not just this one. A
  // failure leaves the write offset where it was.
  if (!ensure_capacity(target->device, write_offset_ + n)) return;
  const gpu::BindGroup* camera = pass.shared_camera_bind_group;
  if (camera == nullptr && camera_bind_group_) camera = &*camera_bind_group_;
  if (!main_pipeline_ || !quad_buffer_ || camera == nullptr || pass.pass == nullptr) return;

  // The batch's bytes start behind those of earlier batches. Writing them at the front again would
  // replace records that draws already recorded in this frame still have to read.
  const std::uint64_t offset = std::uint64_t{write_offset_} * kInstanceStride;
  (void)target->queue.write_buffer(*instance_buffer_, offset, std::as_bytes(std::span(staged_)));
  gpu::RenderPass& rp = *pass.pass;
  auto bind = [&](const gpu::RenderPipeline& pipeline) {
    rp.set_pipeline(pipeline);
    rp.set_stencil_reference(1);
    rp.set_bind_group(0, *camera);
    rp.set_vertex_buffer(0, *quad_buffer_);
    // The buffer is bound at the batch's own offset, so the instance numbers in the draw calls
    // count from 0 within staged_.
    rp.set_vertex_buffer(1, *instance_buffer_, offset);
  };
  // Neighbouring records that take the same program go in one draw, in their order.
  const auto draw_runs = [&](std::size_t count, const auto& index_of, const std::optional<gpu::RenderPipeline>& full,
                             const std::optional<gpu::RenderPipeline>& plain) {
    // The plain program is taken only when it is switched on, was built, and draws this record
    // like the full one.
    const auto plain_at = [&](std::size_t k) {
      return plain_program_ && plain && plain_shape_instance(staged_[index_of(k)]);
    };
    const gpu::RenderPipeline* bound = nullptr;
    // Records are never regrouped by program, since overlapping shapes blend in order. Plain,
    // plain, full, plain gives three draws: two instances from 0, one from 2 and one from 3.
    for (std::size_t k = 0; k < count;) {
      const bool is_plain = plain_at(k);
      std::size_t end = k + 1;
      while (end < count && index_of(end) == index_of(end - 1) + 1 && plain_at(end) == is_plain) ++end;
      const gpu::RenderPipeline* pipeline = is_plain ? &*plain : &*full;
      // Bindings are set again only when the program changes from one run to the next.
      if (pipeline != bound) bind(*pipeline);
      bound = pipeline;
      rp.draw(6, static_cast<std::uint32_t>(end - k), 0, index_of(k));
      k = end;
    }
  };
  draw_runs(n, [](std::size_t k) { return static_cast<std::uint32_t>(k); }, main_pipeline_, plain_pipeline_);
  // The next batch of this frame starts here; the offset moves only after the records were written
  // and drawn.
  write_offset_ += n;
  // The counter goes up once per batch, however many runs it was split into.
  if (pass.draw_counter) ++*pass.draw_counter;
}

void ShapeElementRenderer::draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item,
                                      scene::PassContext& pass) {
  // A single item takes the same path as a batch and uses up one place in the instance buffer.
  draw(backend, scene::single_item_batch(item), pass);
}

}  // namespace tarvel::plugin_shape_element
