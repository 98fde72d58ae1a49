/*
 * Turns the tool state and laser trails into overlay geometry each frame and draws it inside the
 * board's render pass. init_gpu() builds the pipelines and buffers; prepare() then refills
 * geometry_, uploads it and pushes up to two draw items, and draw() records draw calls from that
 * same geometry_ and those buffers. The items carry no geometry, only a key that tells draw()
 * which part to record, so prepare() has to run before draw() in a frame. Before init_gpu() has
 * succeeded, prepare() still builds geometry and items but uploads only through buffers that
 * exist.
 */
#include "tarvel/plugins/overlay/overlay_renderer.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "tarvel/picture/decode.hpp"
#include "overlay_shaders.hpp"
#include "rotate_icon.hpp"
#include "tarvel/core/tools/tool_state.hpp"
#include "tarvel/core/world.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_overlay {
namespace {

constexpr std::string_view kLogTarget = "tarvel_plugin_overlay";

void log_error(const std::string& what) { utils::log(utils::LogLevel::Error, kLogTarget, what); }

// A view, not a copy: the values must stay alive until the call that receives the bytes has used
// them.
template <class T>
std::span<const std::byte> bytes_of(std::span<const T> values) {
  return std::as_bytes(values);
}

// Milliseconds since the system clock's epoch, with a fraction. Laser points must be stamped on
// the same clock, because prepare() hands both their times and this one to build_laser_trails().
double wall_clock_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

// Two triangles covering the unit square, six vertices of four floats. The corner is written twice
// per vertex because quad_layout() reads it as two separate attributes: the third vertex is (1, 1)
// and again (1, 1).
constexpr float kQuad[24] = {0, 0, 0, 0, 1, 0, 1, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 1, 0, 1};

// The stride of 16 bytes is the four floats of one kQuad vertex. Shader locations 0 and 1 are
// taken here, so per-instance attributes start at 2.
gpu::VertexBufferLayout quad_layout() {
  return {16, gpu::VertexStepMode::Vertex,
          {{gpu::VertexFormat::Float32x2, 0, 0}, {gpu::VertexFormat::Float32x2, 8, 1}}};
}

// The merged board pass carries a depth-stencil attachment; the chrome neither
// tests nor writes depth.
gpu::DepthStencilState no_depth() {
  gpu::DepthStencilState s;
  // A pipeline's depth-stencil format has to match the pass's attachment even when depth is
  // unused, so this changes together with the board pass.
  s.format = gpu::TextureFormat::Depth24PlusStencil8;
  s.depth_write_enabled = false;
  s.depth_compare = gpu::CompareFunction::Always;
  return s;
}

}  // namespace

// Smallest power of two not below n: 0 and 1 give 1, 64 stays 64, 65 gives 128. n must not exceed
// 2^31, above which std::bit_ceil has no result that fits.
std::uint32_t next_power_of_two(std::uint32_t n) { return n <= 1 ? 1 : std::bit_ceil(n); }

OverlayRenderer::OverlayRenderer() : clock_(&wall_clock_ms) {}

// Everything is created into locals first, and the members are assigned only once the last step
// has succeeded. A failure at any step logs the label and returns with the members as they were,
// so the renderer never holds half a set.
void OverlayRenderer::init_gpu(renderer::RenderTarget& target) {
  const gpu::Device& device = target.device;
  const gpu::TextureFormat format = target.config.format;
  const gpu::BlendState blend = gpu::BlendState::premultiplied_alpha();
  const gpu::ColorTargetState color{format, blend, gpu::ColorWrites::All};
  auto module = [&](const char* label, const char* body) {
    // The camera source goes in front of each shader body, so the overlay, laser and icon shaders
    // share one declaration of the uniform.
    return device.create_shader_module({label, std::string(shaders::kCamera) + body});
  };
  auto fail = [&](const char* what, const gpu::Error& e) { log_error(std::string(what) + ": " + e.to_string()); };

  // The overlay and laser pipelines are both built on this layout, which lets draw() use one
  // camera bind group for either.
  auto camera_layout = device.create_bind_group_layout(
      {"overlay_camera_bind_group_layout", {{.binding = 0, .type = gpu::BindingType::UniformBuffer}}});
  if (!camera_layout) return fail("overlay_camera_bind_group_layout", camera_layout.error());

  // 1. The overlay pipeline.
  auto overlay_shader = module("overlay_shader", shaders::kOverlay);
  if (!overlay_shader) return fail("overlay_shader", overlay_shader.error());
  // One 64-byte record per instance, which must match OverlayInstance. The last attribute ends at
  // byte 60 (56 + 4), so the final four bytes are not read by the vertex stage.
  gpu::VertexBufferLayout instances{64, gpu::VertexStepMode::Instance,
                                    {{gpu::VertexFormat::Float32x2, 0, 2},
                                     {gpu::VertexFormat::Float32x2, 8, 3},
                                     {gpu::VertexFormat::Float32x4, 16, 4},
                                     {gpu::VertexFormat::Float32x4, 32, 5},
                                     {gpu::VertexFormat::Float32, 48, 6},
                                     {gpu::VertexFormat::Float32, 52, 7},
                                     {gpu::VertexFormat::Float32, 56, 8}}};
  auto overlay_layout = device.create_pipeline_layout({"overlay_pipeline_layout", {*camera_layout}});
  if (!overlay_layout) return fail("overlay_pipeline_layout", overlay_layout.error());
  gpu::RenderPipelineDescriptor overlay;
  overlay.label = "overlay_pipeline";
  overlay.layout = *overlay_layout;
  overlay.vertex = {*overlay_shader, "vs_main", {quad_layout(), instances}};
  overlay.depth_stencil = no_depth();
  overlay.fragment = gpu::FragmentState{*overlay_shader, "fs_main", {color}};
  auto overlay_pipeline = device.create_render_pipeline(overlay);
  if (!overlay_pipeline) return fail("overlay_pipeline", overlay_pipeline.error());

  // 2. The camera buffer, starting at 800 × 600, zoom 1, centre (0, 0).
  const OverlayCameraUniform start{{800, 600}, 1, 0, {0, 0}, {0, 0}};
  auto camera_buffer = device.create_buffer_init("overlay_camera_buffer",
                                                 gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst,
                                                 bytes_of(std::span(&start, 1)));
  if (!camera_buffer) return fail("overlay_camera_buffer", camera_buffer.error());
  // The group refers to the buffer, not to its contents: prepare() can overwrite the camera
  // without building a new group.
  auto camera_group = device.create_bind_group(
      {"overlay_camera_bind_group", *camera_layout, {{0, gpu::BufferBinding{.buffer = *camera_buffer}}}});
  if (!camera_group) return fail("overlay_camera_bind_group", camera_group.error());

  // 3. The laser pipeline.
  auto laser_shader = module("laser_shader", shaders::kLaser);
  if (!laser_shader) return fail("laser_shader", laser_shader.error());
  auto laser_layout = device.create_pipeline_layout({"laser_pipeline_layout", {*camera_layout}});
  if (!laser_layout) return fail("laser_pipeline_layout", laser_layout.error());
  gpu::RenderPipelineDescriptor laser;
  laser.label = "laser_pipeline";
  laser.layout = *laser_layout;
  // The trail is plain triangles without instancing. 24 bytes are a position (8) and a four-float
  // attribute (16), and must equal sizeof(LaserVertex).
  laser.vertex = {*laser_shader,
                  "vs_main",
                  {{24, gpu::VertexStepMode::Vertex,
                    {{gpu::VertexFormat::Float32x2, 0, 0}, {gpu::VertexFormat::Float32x4, 8, 1}}}}};
  laser.depth_stencil = no_depth();
  laser.fragment = gpu::FragmentState{*laser_shader, "fs_main", {color}};
  auto laser_pipeline = device.create_render_pipeline(laser);
  if (!laser_pipeline) return fail("laser_pipeline", laser_pipeline.error());

  // 4. The unit quad and the instance buffer.
  auto quad = device.create_buffer_init("overlay_vertex_buffer", gpu::BufferUsage::Vertex,
                                        bytes_of(std::span<const float>(kQuad)));
  if (!quad) return fail("overlay_vertex_buffer", quad.error());
  // Sized from the current capacity, so that instance_capacity_ and the real buffer agree from the
  // start. The 64-bit cast comes before the multiplication to keep it from wrapping at 32 bits.
  auto instance_buffer = device.create_buffer({"overlay_instance_buffer", std::uint64_t{instance_capacity_} * 64,
                                               gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst});
  if (!instance_buffer) return fail("overlay_instance_buffer", instance_buffer.error());

  // 5. The rotate icon.
  auto icon_png = picture::decode_still(kRotateIconPng);
  if (!icon_png) {
    log_error("Failed to decode rotate icon PNG");
    return;
  }
  const std::uint32_t w = icon_png->width, h = icon_png->height;
  const std::vector<std::uint8_t>& texels = icon_png->pixels;
  // The sRGB format makes the sampler return linear colour, as blending into an sRGB target
  // expects.
  auto icon_texture = device.create_texture(
      {"rotate_icon_texture", {w, h, 1}, 1, 1, gpu::TextureFormat::Rgba8UnormSrgb,
       gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst, {}});
  if (!icon_texture) return fail("rotate_icon_texture", icon_texture.error());
  // Rows are packed at four bytes per texel, so the decoder has to deliver RGBA with w * h * 4
  // bytes in all.
  if (auto written = target.queue.write_texture({*icon_texture}, std::as_bytes(std::span(texels)),
                                                {0, w * 4, h}, {w, h, 1});
      !written) {
    return fail("rotate_icon_texture", written.error());
  }
  gpu::SamplerDescriptor sampler_desc;
  sampler_desc.label = "icon_sampler";
  sampler_desc.mag_filter = gpu::FilterMode::Linear;
  sampler_desc.min_filter = gpu::FilterMode::Linear;
  auto sampler = device.create_sampler(sampler_desc);
  if (!sampler) return fail("icon_sampler", sampler.error());
  // Binding 0 is the camera again, backed by the same buffer. The icon pipeline therefore has its
  // own group 0, and draw() has to bind icon_bind_group_ there instead of the camera group.
  auto icon_layout = device.create_bind_group_layout(
      {"icon_bind_group_layout",
       {{.binding = 0, .type = gpu::BindingType::UniformBuffer},
        {.binding = 1, .visibility = gpu::ShaderStage::Fragment, .type = gpu::BindingType::Texture,
         .sampler_binding = 2},
        {.binding = 2, .visibility = gpu::ShaderStage::Fragment, .type = gpu::BindingType::Sampler}}});
  if (!icon_layout) return fail("icon_bind_group_layout", icon_layout.error());
  auto icon_group = device.create_bind_group({"icon_bind_group",
                                              *icon_layout,
                                              {{0, gpu::BufferBinding{.buffer = *camera_buffer}},
                                               {1, icon_texture->create_view()},
                                               {2, *sampler}}});
  if (!icon_group) return fail("icon_bind_group", icon_group.error());

  // 6. The icon pipeline.
  auto icon_shader = module("icon_shader", shaders::kIcon);
  if (!icon_shader) return fail("icon_shader", icon_shader.error());
  auto icon_pipeline_layout = device.create_pipeline_layout({"icon_pipeline_layout", {*icon_layout}});
  if (!icon_pipeline_layout) return fail("icon_pipeline_layout", icon_pipeline_layout.error());
  gpu::RenderPipelineDescriptor icon;
  icon.label = "icon_pipeline";
  icon.layout = *icon_pipeline_layout;
  // Icons use the same 64-byte record as the other instances, but only its first 16 bytes are
  // read, at locations 2 and 3.
  icon.vertex = {*icon_shader,
                 "vs_main",
                 {quad_layout(),
                  {64, gpu::VertexStepMode::Instance,
                   {{gpu::VertexFormat::Float32x2, 0, 2}, {gpu::VertexFormat::Float32x2, 8, 3}}}}};
  icon.depth_stencil = no_depth();
  icon.fragment = gpu::FragmentState{*icon_shader, "fs_main", {color}};
  auto icon_pipeline = device.create_render_pipeline(icon);
  if (!icon_pipeline) return fail("icon_pipeline", icon_pipeline.error());
  auto icon_buffer = device.create_buffer({"icon_instance_buffer", std::uint64_t{icon_capacity_} * 64,
                                           gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst});
  if (!icon_buffer) return fail("icon_instance_buffer", icon_buffer.error());

  // Only the address is kept, so the target must outlive this renderer's use of it. A non-null
  // target_ is also what lets prepare() upload geometry.
  target_ = &target;
  overlay_pipeline_ = *overlay_pipeline;
  laser_pipeline_ = *laser_pipeline;
  icon_pipeline_ = *icon_pipeline;
  camera_buffer_ = *camera_buffer;
  camera_bind_group_ = *camera_group;
  icon_bind_group_ = *icon_group;
  quad_buffer_ = *quad;
  instance_buffer_ = *instance_buffer;
  icon_buffer_ = *icon_buffer;
  icon_texture_ = *icon_texture;
  // The new buffer holds the start camera, so forgetting the last upload forces the next prepare()
  // to write the real one.
  uploaded_camera_.reset();
}

// Makes room for wanted elements, replacing the buffer if needed. Old contents are not copied, so
// callers write the whole list afterwards. On failure the old buffer and capacity both stay, and
// still agree with each other.
bool OverlayRenderer::grow_buffer(gpu::Buffer& buffer, std::uint32_t& capacity, std::uint32_t wanted,
                                  std::uint64_t stride, const char* label) {
  if (buffer && wanted <= capacity) return true;
  auto grown = target_->device.create_buffer(
      {label, std::uint64_t{wanted} * stride, gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst});
  if (!grown) {
    log_error(std::string(label) + ": " + grown.error().to_string());
    return false;
  }
  buffer = *grown;
  capacity = wanted;
  return true;
}

void OverlayRenderer::prepare(core::World& world, std::span<const Entity>, scene::RenderContext& ctx,
                              std::vector<scene::DrawItem>& items) {
  if (!ctx.gpu) return;
  // Cleared before the tool state is checked, so a frame without one leaves draw() nothing from
  // the previous frame.
  uploads_ = {};
  geometry_.a.clear();
  geometry_.b.clear();
  geometry_.icons.clear();
  geometry_.laser.clear();
  if (!ctx.tool_state) return;
  const core::ToolState& state = *ctx.tool_state;
  const gpu::Queue& queue = ctx.gpu->queue;

  const OverlayCameraUniform camera = overlay_camera_uniform(ctx.camera);
  // An unchanged camera is not written again: the first frame uploads 32 bytes, the next with the
  // same view 0.
  if (camera_buffer_ && (!uploaded_camera_ || !(*uploaded_camera_ == camera))) {
    if (queue.write_buffer(camera_buffer_, 0, bytes_of(std::span(&camera, 1)))) uploads_.camera = sizeof camera;
    uploaded_camera_ = camera;
  }

  build_overlay_items(geometry_, state.overlays, world, ctx.camera);
  if (const auto* trails = world.resources().get<core::LaserTrails>()) {
    build_laser_trails(geometry_, *trails, clock_(), ctx.camera.zoom);
  } else {
    geometry_.animating = false;
  }
  animating_ = geometry_.animating;

  if (target_) {
    // Lists a and b share one buffer, a first. With 3 in a and 5 in b, 512 bytes are written and b
    // starts at byte 192, the offset draw() computes from the size of a.
    const auto count = static_cast<std::uint32_t>(geometry_.a.size() + geometry_.b.size());
    // Taking the maximum with the current capacity means the buffer never shrinks: after 65
    // instances it holds 128, and a later frame with 3 keeps it.
    if (count > 0 &&
        grow_buffer(instance_buffer_, instance_capacity_, std::max(instance_capacity_, next_power_of_two(count)), 64,
                    "overlay_instance_buffer")) {
      std::vector<OverlayInstance> all;
      all.reserve(count);
      all.insert(all.end(), geometry_.a.begin(), geometry_.a.end());
      all.insert(all.end(), geometry_.b.begin(), geometry_.b.end());
      if (queue.write_buffer(instance_buffer_, 0, bytes_of(std::span<const OverlayInstance>(all)))) {
        uploads_.instances = count * 64;
      }
    }
    // More icons than the buffer holds grow it like the instance buffer.
    const auto icons = static_cast<std::uint32_t>(geometry_.icons.size());
    if (icons > 0 &&
        grow_buffer(icon_buffer_, icon_capacity_, std::max(icon_capacity_, next_power_of_two(icons)), 64,
                    "icon_instance_buffer")) {
      if (queue.write_buffer(icon_buffer_, 0, bytes_of(std::span<const OverlayInstance>(geometry_.icons)))) {
        uploads_.icons = icons * 64;
      }
    }
    const auto vertices = static_cast<std::uint32_t>(geometry_.laser.size());
    if (vertices > 0) {
      // init_gpu() makes no laser buffer; it is created here on first need. Sizes are powers of
      // two but at least kMinLaserCapacity: 18 vertices give 256, 432 give 512.
      const std::uint32_t wanted = vertices == 1 ? kMinLaserCapacity
                                                 : std::max(kMinLaserCapacity, next_power_of_two(vertices));
      if (vertices <= laser_capacity_ ||
          grow_buffer(laser_buffer_, laser_capacity_, wanted, sizeof(LaserVertex), "laser_vertex_buffer")) {
        if (queue.write_buffer(laser_buffer_, 0, bytes_of(std::span<const LaserVertex>(geometry_.laser)))) {
          uploads_.laser = std::uint64_t{vertices} * sizeof(LaserVertex);
        }
      }
    }
  }

  if (geometry_.a.empty() && geometry_.b.empty() && geometry_.icons.empty()) return;
  // The anchor only names the items; the chrome is drawn whatever it is, also
  // on an empty board or with the selection scrolled away.
  Entity anchor{};
  // Tried in order: the first selected entity, the hovered one, any visible one, since the set has
  // no order, and last the default entity.
  if (!state.selection.empty()) {
    anchor = state.selection.front();
  } else {
    const auto hover = std::find_if(state.overlays.begin(), state.overlays.end(), [](const core::OverlayItem& item) {
      return std::holds_alternative<core::HoverOutline>(item);
    });
    if (hover != state.overlays.end()) {
      anchor = std::get<core::HoverOutline>(*hover).entity;
    } else if (ctx.visible && !ctx.visible->empty()) {
      anchor = *ctx.visible->begin();
    }
  }
  // The drop markers carry their own bounds: they draw while those are in
  // view, also with the anchor scrolled off, and block only merges they overlap.
  if (!geometry_.a.empty()) {
    const core::Rect r = overlay_world_bounds(geometry_.a, ctx.camera);
    // The 1 in the key is what draw() tests to pick list a.
    items.push_back({anchor, id(), 1, 0xFFFFFFFEu, 0, 0, {0, 1}, {r.min_x, r.min_y, r.max_x, r.max_y}});
  }
  // The frame, its handles and the icons say where they draw, so a change of them repaints their
  // old and new places alone; a laser trail, drawn with them, may reach anywhere.
  if (!geometry_.b.empty() || !geometry_.icons.empty()) {
    scene::DrawBounds bounds{};
    // With a trail present the bounds keep their default value, which stands for no bounds.
    // Otherwise b is always set below, because the outer test guarantees frame instances or icons.
    if (geometry_.laser.empty()) {
      std::optional<core::Rect> b;
      if (!geometry_.b.empty()) b = overlay_world_bounds(geometry_.b, ctx.camera);
      if (!geometry_.icons.empty()) {
        const core::Rect icons = overlay_icon_world_bounds(geometry_.icons, ctx.camera);
        b = b ? core::rect_union(*b, icons) : icons;
      }
      bounds = {b->min_x, b->min_y, b->max_x, b->max_y};
    }
    items.push_back({anchor, id(), 2, 0xFFFFFFFFu, 0, 0, {0, 2}, bounds});
  }
}

// Reads only the key from the batch; counts and offsets come from geometry_ as the last prepare()
// left it.
void OverlayRenderer::draw(renderer::RenderBackend&, const scene::DrawBatch& batch, scene::PassContext& pass) {
  if (!pass.pass) return;
  gpu::RenderPass& rp = *pass.pass;
  auto count_draw = [&] {
    if (pass.draw_counter) ++*pass.draw_counter;
  };
  const auto a = static_cast<std::uint32_t>(geometry_.a.size());
  const auto b = static_cast<std::uint32_t>(geometry_.b.size());
  const auto icons = static_cast<std::uint32_t>(geometry_.icons.size());
  if (batch.batch_key[1] == 1) {
    if (a == 0 || !quad_buffer_ || !overlay_pipeline_ || !instance_buffer_) return;
    rp.set_pipeline(overlay_pipeline_);
    rp.set_bind_group(0, camera_bind_group_);
    rp.set_vertex_buffer(0, quad_buffer_);
    rp.set_vertex_buffer(1, instance_buffer_, 0);
    rp.draw(6, a);
    count_draw();
    return;
  }
  if (b == 0 && icons == 0 && geometry_.laser.empty()) return;
  // The trail goes first so that frames, handles and icons lie over it. The size check covers a
  // failed growth, when the old, smaller buffer is still in place and drawing all vertices would
  // read past its end.
  if (!geometry_.laser.empty() && laser_pipeline_ && laser_buffer_ && camera_bind_group_ &&
      geometry_.laser.size() <= laser_capacity_) {
    rp.set_pipeline(laser_pipeline_);
    rp.set_bind_group(0, camera_bind_group_);
    rp.set_vertex_buffer(0, laser_buffer_);
    rp.draw(static_cast<std::uint32_t>(geometry_.laser.size()), 1);
    count_draw();
  }
  if (quad_buffer_ && b > 0 && overlay_pipeline_ && instance_buffer_) {
    rp.set_pipeline(overlay_pipeline_);
    rp.set_bind_group(0, camera_bind_group_);
    rp.set_vertex_buffer(0, quad_buffer_);
    // Skips the a instances stored in front. This offset must follow the upload order in
    // prepare().
    rp.set_vertex_buffer(1, instance_buffer_, std::uint64_t{a} * 64);
    rp.draw(6, b);
    count_draw();
  }
  // As with the laser, a list larger than the buffer is left out rather than read past the end.
  if (icons > 0 && icon_pipeline_ && icon_buffer_ && icon_bind_group_ && icons <= icon_capacity_) {
    rp.set_pipeline(icon_pipeline_);
    rp.set_bind_group(0, icon_bind_group_);
    rp.set_vertex_buffer(0, quad_buffer_);
    rp.set_vertex_buffer(1, icon_buffer_);
    rp.draw(6, icons);
    count_draw();
  }
}

void OverlayRenderer::draw_boxed(renderer::RenderBackend& backend, const scene::DrawItem& item,
                                 scene::PassContext& pass) {
  draw(backend, scene::single_item_batch(item), pass);
}

}  // namespace tarvel::plugin_overlay
