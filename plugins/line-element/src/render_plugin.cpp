/*
 * Draws line and polyline elements, the overlay's lines and handles, and live polyline previews
 * into a render pass that the caller has opened. Pipelines and a fallback camera come from
 * init_gpu, which must run first: the draw paths skip a pipeline or renderer that is absent. A
 * scene batch goes from entity to record keys, from key to slot, and from slot to ranges in shared
 * instance buffers, which are then drawn as runs. Previews borrow the main renderer, adding
 * records just long enough to draw them.
 */
#include "tarvel/plugins/line-element/render_plugin.hpp"

#include <string>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/tools/polyline_preview.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/plugins/line-element/gaps.hpp"
#include "tarvel/plugins/line-element/line_diag.hpp"
#include "tarvel/plugins/line-element/register.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_line_element {

namespace {

constexpr std::string_view kPluginLogTarget = "tarvel_plugin_line_element::plugin";

// The pass's shared group wins over the plugin's own. Null means neither exists, and callers must
// then draw nothing. The fallback result points into the plugin's optional, so it must not be kept
// across init_gpu, which resets that optional.
const gpu::BindGroup* camera_group(const LineElementRenderPlugin& p, const scene::PassContext& pass) {
  if (pass.shared_camera_bind_group != nullptr) return pass.shared_camera_bind_group;
  return p.camera_bind_group ? &*p.camera_bind_group : nullptr;
}

// The counter is optional: a pass without one still draws and simply isn't counted.
void count_draw(scene::PassContext& pass, std::uint32_t n) {
  if (pass.draw_counter != nullptr) *pass.draw_counter += n;
}

// Every line instance and then every arrow of the renderer.
void draw_all(const LineRenderer& r, gpu::RenderPass& rp, const gpu::BindGroup& camera) {
  // Without records nothing is drawn, even if instance lists still hold entries.
  if (r.records.empty()) return;
  if (!r.instances.empty() && r.line_pipeline && r.line_instance_buffer) {
    rp.set_pipeline(*r.line_pipeline);
    rp.set_bind_group(0, camera);
    rp.set_vertex_buffer(0, *r.line_instance_buffer);
    rp.draw(6, static_cast<std::uint32_t>(r.instances.size()), 0, 0);
  }
  // Arrows have their own pipeline and buffer, so they are drawn even when there are no line
  // instances or the line pipeline is absent.
  if (!r.arrows.empty() && r.arrow_pipeline && r.arrow_instance_buffer) {
    rp.set_pipeline(*r.arrow_pipeline);
    rp.set_bind_group(0, camera);
    rp.set_vertex_buffer(0, *r.arrow_instance_buffer);
    rp.draw(6, static_cast<std::uint32_t>(r.arrows.size()), 0, 0);
  }
}

LineRenderInput preview_input(const core::PolylinePreview& preview) {
  LineRenderInput in;
  for (const auto& p : preview.points) in.points.push_back({std::nullopt, std::nullopt, p});
  // A closed preview repeats its first point to get the closing segment: A, B, C becomes A, B, C,
  // A, which is three segments instead of two. The empty check keeps points[0] valid.
  if (preview.closed && !preview.points.empty()) in.points.push_back({std::nullopt, std::nullopt, preview.points[0]});
  in.color = preview.color;
  in.arrow = preview.arrow;
  in.arrow_style = preview.arrow_style;
  in.thickness = preview.thickness;
  in.corner_radius = 8.0f;
  // Only a closed preview asks for round caps, as its first and last points coincide and both line
  // ends meet there.
  in.round_caps = preview.closed;
  return in;
}

}  // namespace

std::string_view LineElementRenderPlugin::id() const { return kPluginId; }

// Rebuilds the GPU objects for the target's format and sample count, both of which are baked into
// the pipelines, so a change of either needs another call. Failures are logged or leave an
// optional empty instead of being returned; the draw methods check for that.
void LineElementRenderPlugin::init_gpu(renderer::RenderTarget& target) {
  const gpu::Device& device = target.device;
  // The one uniform binding is visible to both shader stages. A shared camera group supplied by a
  // pass is bound at index 0 with pipelines built on this layout, so it has to be compatible with
  // it.
  auto layout = device.create_bind_group_layout(
      {"lines_camera_bind_group_layout",
       {gpu::BindGroupLayoutEntry{0, gpu::ShaderStage::Vertex | gpu::ShaderStage::Fragment,
                                  gpu::BindingType::UniformBuffer}}});
  if (!layout) {
    utils::log(utils::LogLevel::Error, kPluginLogTarget, layout.error().to_string());
    return;
  }
  const gpu::TextureFormat format = target.config.format;
  main_lines = line_renderer_new(device, format, *layout, target.sample_count);
  overlay_lines = line_renderer_new(device, format, *layout, target.sample_count);
  // Cleared before the rebuild so that a failure below leaves no handle pipeline, instead of one
  // built for the previous target.
  handle_pipeline.reset();
  auto module = device.create_shader_module({"lines_handle_shader", lines_handle_shader_source()});
  auto pipeline_layout = device.create_pipeline_layout({"lines_handle_pipeline_layout", {*layout}});
  if (module && pipeline_layout) {
    using gpu::VertexFormat;
    gpu::RenderPipelineDescriptor d;
    d.label = "lines_handle_pipeline";
    d.layout = *pipeline_layout;
    // One buffer that steps per instance: all six vertices of a handle read the same
    // HandleInstance. Each attribute lists format, byte offset and shader location. The float at
    // offset 8 ends at 12 and the next attribute starts at 16, so bytes 12 to 15 are not read.
    // Changing the struct means changing these offsets and the shader inputs together.
    d.vertex = {*module,
                "vs_main",
                {gpu::VertexBufferLayout{sizeof(HandleInstance),
                                         gpu::VertexStepMode::Instance,
                                         {{VertexFormat::Float32x2, 0, 0},
                                          {VertexFormat::Float32, 8, 1},
                                          {VertexFormat::Float32x4, 16, 2},
                                          {VertexFormat::Float32x4, 32, 3},
                                          {VertexFormat::Float32, 48, 4}}}}};
    const gpu::StencilFaceState keep{gpu::CompareFunction::Always, gpu::StencilOperation::Keep,
                                     gpu::StencilOperation::Keep, gpu::StencilOperation::Keep};
    gpu::DepthStencilState ds;
    // Handles neither test nor write depth, and the zero stencil masks leave the stencil untouched
    // as well, so their place on screen follows from draw order alone.
    ds.depth_write_enabled = false;
    ds.depth_compare = gpu::CompareFunction::Always;
    ds.stencil_front = keep;
    ds.stencil_back = keep;
    ds.stencil_read_mask = 0;
    ds.stencil_write_mask = 0;
    d.depth_stencil = ds;
    d.sample_count = target.sample_count;
    // Premultiplied blending expects fs_main to return colour already multiplied by alpha.
    d.fragment = gpu::FragmentState{
        *module, "fs_main",
        {gpu::ColorTargetState{format, gpu::BlendState::premultiplied_alpha(), gpu::ColorWrites::All}}};
    if (auto p = device.create_render_pipeline(d)) {
      handle_pipeline = *p;
    } else {
      utils::log(utils::LogLevel::Error, kPluginLogTarget, p.error().to_string());
    }
  } else {
    // The pipeline layout's error is read only when the module succeeded; if both failed, just the
    // module's error is logged.
    utils::log(utils::LogLevel::Error, kPluginLogTarget,
               module ? pipeline_layout.error().to_string() : module.error().to_string());
  }
  const renderer::CameraUniform camera = renderer::camera_uniform_from_camera({800.0f, 600.0f, 0.0f, 0.0f, 1.0f});
  // Both are cleared first, so a failed creation leaves camera_group with no fallback and the draw
  // methods return early instead of using a stale group.
  camera_buffer.reset();
  camera_bind_group.reset();
  if (auto b = device.create_buffer_init("lines_camera_buffer", gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst,
                                         std::as_bytes(std::span(&camera, 1)))) {
    camera_buffer = *b;
    if (auto g = device.create_bind_group({"lines_camera_bind_group", *layout, {{0, gpu::BufferBinding{*b}}}})) {
      camera_bind_group = *g;
    }
  }
  camera_bind_group_layout = *layout;
}

// Stores the zoom on the main renderer only; no GPU buffer is written here.
void LineElementRenderPlugin::update_camera(const core::Camera& camera, renderer::RenderTarget&) {
  if (main_lines) main_lines->zoom = camera.zoom;
}

bool LineElementRenderPlugin::draws_entity(const core::World& world, scene::Entity e) const {
  return world.has<LineGeometry>(e) || world.has<PolylineGeometry>(e);
}

// Wider than draws_entity: gaps, transform, bounds, order and parent are watched too, though none
// of them alone makes an entity drawable here. The list is built on the first call and shared by
// later ones.
std::vector<ecs::ComponentId> LineElementRenderPlugin::watched_component_types() const {
  static const std::vector<ecs::ComponentId> types{
      ecs::component_id<LineGeometry>(),      ecs::component_id<PolylineGeometry>(),
      ecs::component_id<LineGap>(),           ecs::component_id<LineGapList>(),
      ecs::component_id<core::LocalZ>(),      ecs::component_id<core::NonSelectable>(),
      ecs::component_id<core::Transform>(),   ecs::component_id<core::BoundingBox>(),
      ecs::component_id<core::ZIndex>(),      ecs::component_id<core::ZOrder>(),
      ecs::component_id<core::Parent>()};
  return types;
}

// The first element of the batch key picks the path, so the key must not be empty. The overlay
// path ignores the batch's items and draws the plugin's prepared overlay; any other key draws just
// the records of the listed entities.
void LineElementRenderPlugin::draw(renderer::RenderBackend& backend, const scene::DrawBatch& batch,
                                   scene::PassContext& pass) {
  const gpu::BindGroup* camera = camera_group(*this, pass);
  if (camera == nullptr || pass.pass == nullptr) return;
  gpu::RenderPass& rp = *pass.pass;
  if (batch.batch_key[0] == kOverlayBatchKey) {
    if (!overlay_drawn) return;
    if (overlay_lines && (!overlay_lines->instances.empty() || !overlay_lines->arrows.empty())) {
      draw_all(*overlay_lines, rp, *camera);
      count_draw(pass, 1);
    }
    // Handles come after the overlay lines, and since they ignore depth they cover them.
    if (!handle_instances.empty() && handle_instance_buffer && handle_pipeline) {
      rp.set_pipeline(*handle_pipeline);
      rp.set_bind_group(0, *camera);
      rp.set_vertex_buffer(0, *handle_instance_buffer);
      rp.draw(6, static_cast<std::uint32_t>(handle_instances.size()), 0, 0);
      count_draw(pass, 1);
    }
    return;
  }
  if (!main_lines || backend.target() == nullptr) return;
  const LineRenderer& r = *main_lines;
  std::vector<std::uint32_t> lines;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> heads;
  for (const scene::DrawItem& item : batch.items) {
    // An entity with no records is skipped, as is a key with no slot below; neither stops the rest
    // of the batch.
    const auto it = record_keys_by_connector.find(item.entity);
    if (it == record_keys_by_connector.end()) continue;
    for (const std::uint64_t key : it->second) {
      const auto slot = r.slots.find(key);
      if (slot == r.slots.end()) continue;
      const std::uint64_t k = slot->second;
      // Expands a record's block into single indices: a first index of 10 with a count of 3 adds
      // 10, 11 and 12. The bounds checks guard the parallel arrays against a slot beyond their
      // end.
      if (k < r.instance_index.size() && k < r.instance_counts.size()) {
        for (std::uint32_t j = 0; j < r.instance_counts[k]; ++j) lines.push_back(r.instance_index[k] + j);
      }
      if (k < r.arrow_ranges.size() && r.arrow_ranges[k].second != 0) heads.push_back(r.arrow_ranges[k]);
    }
  }
  if (lines.empty() && heads.empty()) return;
  const auto runs = index_runs(std::move(lines));
  const auto ranges = merge_ranges(std::move(heads));
  std::uint32_t draws = 0;
  if (!runs.empty() && !r.instances.empty() && r.line_pipeline && r.line_instance_buffer) {
    rp.set_pipeline(*r.line_pipeline);
    rp.set_bind_group(0, *camera);
    rp.set_vertex_buffer(0, *r.line_instance_buffer);
    // Each run draws n instances starting at instance first, so one bound buffer serves the whole
    // batch. All line runs are issued before any arrow range, across items.
    for (const auto& [first, n] : runs) rp.draw(6, n, 0, first);
    draws += static_cast<std::uint32_t>(runs.size());
  }
  if (!ranges.empty() && !r.arrows.empty() && r.arrow_pipeline && r.arrow_instance_buffer) {
    rp.set_pipeline(*r.arrow_pipeline);
    rp.set_bind_group(0, *camera);
    rp.set_vertex_buffer(0, *r.arrow_instance_buffer);
    for (const auto& [first, n] : ranges) rp.draw(6, n, 0, first);
    draws += static_cast<std::uint32_t>(ranges.size());
  }
  count_draw(pass, draws);
}

void LineElementRenderPlugin::draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item,
                                         scene::PassContext& pass) {
  draw(backend, scene::single_item_batch(item), pass);
}

// Draws the tool's current polyline and then any extra ones. The extras depend on the first: if it
// is missing, has fewer than two points or yields no records, the list isn't looked at.
void LineElementRenderPlugin::draw_preview(renderer::RenderBackend& backend, scene::PassContext& pass) {
  if (pass.tool_state == nullptr || pass.pass == nullptr) return;
  const auto* preview = pass.tool_state->named<core::PolylinePreview>(core::kPolylinePreviewState);
  if (preview == nullptr || preview->points.size() < 2) return;
  const renderer::RenderTarget* target = backend.target();
  const gpu::BindGroup* camera = camera_group(*this, pass);
  if (target == nullptr || !main_lines || camera == nullptr) return;
  LineRenderer& r = *main_lines;
  auto draw_one = [&](const core::PolylinePreview& p) {
    const auto slots = build_line_records(r, preview_input(p));
    if (slots.empty()) return false;
    std::vector<std::uint64_t> keys;
    for (const std::uint64_t s : slots) {
      // Slots are turned into record sequences here because both drawing and removal below take
      // those as keys.
      if (s < r.records.size()) keys.push_back(r.records[s].sequence);
    }
    r.zoom = pass.camera.zoom;
    upload_line_instances(r, target->device, target->queue);
    count_draw(pass, draw_ordered_line_records(r, *pass.pass, *camera, keys, target->device, target->queue));
    // The preview's records must leave the shared renderer after drawing, or they would stay among
    // the scene's own records.
    for (const std::uint64_t k : keys) remove_line_records(r, k);
    return true;
  };
  if (!draw_one(*preview)) return;
  const auto* list =
      pass.tool_state->named<std::vector<core::PolylinePreview>>(core::kPolylinePreviewListState);
  if (list == nullptr) return;
  const double start = line_diag_now_ms();
  for (const auto& p : *list) {
    if (p.points.size() >= 2) (void)draw_one(p);
  }
  const double elapsed = line_diag_now_ms() - start;
  // Logs only when the extras took at least 0.5 ms. The count is the whole list, including entries
  // skipped for having fewer than two points.
  if (elapsed >= 0.5 && utils::log_enabled(utils::LogLevel::Info)) {
    utils::log(utils::LogLevel::Info, kPluginLogTarget,
               "perf line_element.render extra_preview_polylines took " + fixed_decimals(elapsed, 2) +
                   "ms count=" + std::to_string(list->size()));
  }
}

}  // namespace tarvel::plugin_line_element
