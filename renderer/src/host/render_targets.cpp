/*
 * Records the board's draw passes into textures and keeps the data that lets a drag reuse a
 * captured picture. A frame is begun either with cleared colour and a new depth texture or on top
 * of kept content with a cached one; merged_board_pass then draws into it and submit_frame
 * finishes and submits its encoder. Because the board pass loads its attachments, clearing has to
 * happen before it or, for a partial repaint, through the clear quad inside each rectangle. The
 * drag functions manage a moving texture, the key that says whether it still fits, and the uniform
 * that maps the screen onto the captured picture.
 */
#include "tarvel/renderer/host/render_targets.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tarvel/core/components/z_index.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "internals.hpp"

namespace tarvel::renderer {

namespace {

// Items of `batch` whose bounds meet `world`, and those without bounds, which can be anywhere.
scene::DrawBatch items_meeting(const scene::DrawBatch& batch, const core::Rect& world) {
  // All fields but the items are carried over, and the items keep their order, so the partial
  // batch draws in the same sequence as the whole one.
  scene::DrawBatch out{{}, batch.plugin_id, batch.order, batch.z, batch.batch_key, batch.sub_order, batch.layer};
  for (const scene::DrawItem& item : batch.items) {
    const scene::DrawBounds& b = item.bounds;
    if (!has_bounds(b) ||
        (b.min_x <= world.max_x && world.min_x <= b.max_x && b.min_y <= world.max_y && world.min_y <= b.max_y))
      out.items.push_back(item);
  }
  return out;
}

// The caller must have set the scissor: it alone confines the triangle to the area being
// repainted. Nothing is drawn while the clear pipeline is absent.
void draw_clear_quad(CanvasHost& host, gpu::RenderPass& pass) {
  const auto& clear = internals(host).render_caches.repaint_clear;
  if (!clear) return;
  pass.set_pipeline(clear->pipeline);
  pass.set_stencil_reference(0);
  pass.set_bind_group(0, clear->bind_group);
  pass.set_vertex_buffer(0, clear->compat_vertex_buffer);
  pass.draw(3, 1);
}

}  // namespace

// An empty `repaint` means the whole target. A frame without an encoder records nothing, and the
// returned count is the frame's running one, which plugins reach through the context.
std::uint32_t merged_board_pass(CanvasHost& host, RenderBackend& backend, RenderFrame& frame,
                                std::span<const scene::DrawBatch> batches, const core::Camera& camera,
                                core::ToolState& tool_state, float scale_factor, bool draw_previews,
                                std::span<const PixelRect> repaint) {
  if (!frame.encoder) return frame.draw_counter;
  gpu::RenderPassDescriptor descriptor;
  descriptor.label = "merged_board_pass";
  // Colour, depth and stencil are all loaded, so what earlier passes left in the frame stays
  // beneath this one.
  descriptor.color_attachments.push_back(gpu::RenderPassColorAttachment{
      .view = frame.color_view, .resolve_target = frame.resolve_view, .load = gpu::LoadOp::Load,
      .store = gpu::StoreOp::Store});
  if (frame.depth_view) {
    descriptor.depth_stencil_attachment =
        gpu::RenderPassDepthStencilAttachment{.view = *frame.depth_view,
                                              .depth_load = gpu::LoadOp::Load,
                                              .depth_store = gpu::StoreOp::Store,
                                              .stencil_load = gpu::LoadOp::Load,
                                              .stencil_store = gpu::StoreOp::Store};
  }
  gpu::RenderPass pass = frame.encoder->begin_render_pass(descriptor);
  const auto& shared = internals(host).render_caches.world.shared_camera;
  scene::PassContext context{&pass,         camera,        &frame.draw_counter,
                             frame.width,   frame.height,  &tool_state,
                             shared ? &shared->bind_group : nullptr, scale_factor, {}};
  const std::uint8_t kind = backend.kind();
  auto supports = [&](const scene::RenderPlugin& plugin) {
    const auto kinds = plugin.supported_backends();
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
  };
  // Null for an unknown id, an index past the plugin list or a plugin that does not support this
  // backend; the batch is then skipped.
  auto plugin_of = [&](std::string_view id) -> scene::RenderPlugin* {
    auto it = internals(host).render_plugin_index.find(std::string(id));
    if (it == internals(host).render_plugin_index.end() || it->second >= host.render_plugins().size()) return nullptr;
    scene::RenderPlugin* plugin = host.render_plugins()[it->second].get();
    return supports(*plugin) ? plugin : nullptr;
  };
  // The whole target, or each repainted rectangle: cleared, then everything that reaches it, in order.
  const std::vector<PixelRect> whole{PixelRect{0, 0, frame.width, frame.height}};
  // The span only points at its rectangles, so `whole` has to be a named vector that outlives the
  // loop.
  const std::span<const PixelRect> areas = repaint.empty() ? std::span<const PixelRect>(whole) : repaint;
  for (const PixelRect& area : areas) {
    // The area in world units, for comparison with the items' bounds.
    const core::Rect world = pixels_world_rect(area, camera, frame.width, frame.height);
    // Where two rectangles overlap, the second clears the shared part and draws everything
    // reaching it again, so the result does not depend on what the first one left there.
    if (!repaint.empty()) {
      pass.set_scissor_rect(area.x, area.y, area.width, area.height);
      draw_clear_quad(host, pass);
    }
    context.scissor = area;
    for (const scene::DrawBatch& batch : batches) {
      if (internals(host).render_plugin_index.empty()) break;
      scene::RenderPlugin* plugin = plugin_of(batch.plugin_id);
      if (!plugin) continue;
      // Set anew before every draw, since a plugin may have narrowed the scissor in the one
      // before.
      pass.set_scissor_rect(area.x, area.y, area.width, area.height);
      // A full draw needs no filtering, so the batch goes to the plugin without being copied.
      if (repaint.empty()) {
        plugin->draw(backend, batch, context);
        continue;
      }
      const scene::DrawBatch meeting = items_meeting(batch, world);
      if (!meeting.items.empty()) plugin->draw(backend, meeting, context);
    }
    // Previews come after all batches of the area, and so lie over them.
    if (draw_previews) {
      for (auto& plugin : host.render_plugins()) {
        if (!supports(*plugin)) continue;
        pass.set_scissor_rect(area.x, area.y, area.width, area.height);
        plugin->draw_preview(backend, context);
      }
    }
  }
  pass.end();
  return frame.draw_counter;
}

// A side of zero is raised to 1, and the result carries the raised size, not the one asked for.
std::expected<DepthResources, gpu::Error> create_export_depth_texture(const gpu::Device& device, std::uint32_t width,
                                                                      std::uint32_t height) {
  const std::uint32_t w = std::max<std::uint32_t>(width, 1);
  const std::uint32_t h = std::max<std::uint32_t>(height, 1);
  auto texture = device.create_texture(gpu::TextureDescriptor{"export_depth_texture",
                                                              {w, h, 1},
                                                              1,
                                                              1,
                                                              gpu::TextureFormat::Depth24PlusStencil8,
                                                              gpu::TextureUsage::RenderAttachment,
                                                              {}});
  if (!texture) return std::unexpected(texture.error());
  return DepthResources{*texture, texture->create_view(), w, h};
}

namespace {

// Creates a depth texture for every frame. Without a clear colour the colour content is loaded and
// kept.
std::expected<RenderFrame, std::string> begin_frame_into(const RenderTarget* target, const gpu::TextureView& color,
                                                         std::uint32_t width, std::uint32_t height,
                                                         std::optional<gpu::Color> clear) {
  if (!target) return std::unexpected(std::string("no render target"));
  auto depth = create_export_depth_texture(target->device, width, height);
  if (!depth) return std::unexpected(depth.error().to_string());
  gpu::CommandEncoder encoder = target->device.create_command_encoder("texture_frame_encoder");
  {
    gpu::RenderPassDescriptor descriptor;
    descriptor.label = "texture_clear_pass";
    gpu::RenderPassColorAttachment attachment;
    attachment.view = color;
    attachment.load = clear ? gpu::LoadOp::Clear : gpu::LoadOp::Load;
    if (clear) attachment.clear_value = *clear;
    descriptor.color_attachments.push_back(std::move(attachment));
    descriptor.depth_stencil_attachment = gpu::RenderPassDepthStencilAttachment{.view = depth->view};
    // The pass draws nothing; beginning and ending it is what carries out the load operations,
    // before any later pass of this encoder.
    gpu::RenderPass pass = encoder.begin_render_pass(descriptor);
    pass.end();
  }
  RenderFrame frame;
  frame.encoder = std::move(encoder);
  frame.width = width;
  frame.height = height;
  frame.depth_view = depth->view;
  // The frame holds the texture along with its view, since the local result that owns it ends
  // here.
  frame.depth_texture = depth->texture;
  frame.color_view = color;
  return frame;
}

}  // namespace

std::expected<RenderFrame, std::string> begin_texture_frame(const RenderTarget* target, const gpu::TextureView& color,
                                                            std::uint32_t width, std::uint32_t height,
                                                            gpu::Color clear) {
  return begin_frame_into(target, color, width, height, clear);
}

// For partial repaints: the colour already in the texture is kept, so it must hold the previous
// picture.
std::expected<RenderFrame, std::string> begin_kept_texture_frame(CanvasHost& host, const RenderTarget* target,
                                                                 const gpu::TextureView& color, std::uint32_t width,
                                                                 std::uint32_t height) {
  if (!target) return std::unexpected(std::string("no render target"));
  // No clear pass: the repaint's quads clear what they repaint, depth and stencil included, so one
  // depth texture serves frame after frame and nothing is written outside the rectangles.
  auto& depth = internals(host).render_caches.repaint_depth;
  // The cached size is the raised one, so it has to be compared with raised values; a zero side
  // would otherwise rebuild the texture on every call.
  const std::uint32_t w = std::max<std::uint32_t>(width, 1), h = std::max<std::uint32_t>(height, 1);
  if (!depth || depth->width != w || depth->height != h) {
    auto made = create_export_depth_texture(target->device, w, h);
    // Returning before the assignment leaves the earlier depth texture in the cache.
    if (!made) return std::unexpected(made.error().to_string());
    depth = std::move(*made);
  }
  RenderFrame frame;
  frame.encoder = target->device.create_command_encoder("kept_texture_frame_encoder");
  frame.width = width;
  frame.height = height;
  frame.depth_view = depth->view;
  frame.depth_texture = depth->texture;
  frame.color_view = color;
  return frame;
}

void store_frame(FrameSlot& slot, std::expected<RenderFrame, std::string> frame) { slot = std::move(frame); }

// Takes the frame by value and so ends its use. A frame without an encoder counts as success. The
// views and the depth texture are released after the submission, whether it succeeded or not.
std::expected<void, gpu::Error> submit_frame(const gpu::Queue& queue, RenderFrame frame) {
  if (!frame.encoder) return {};
  auto result = queue.submit(frame.encoder->finish());
  frame.color_view = {};
  frame.resolve_view.reset();
  frame.depth_view.reset();
  frame.depth_texture.reset();
  return result;
}

// merged_board_pass hands the shared bind group to plugins but picks items by its own camera
// argument, so both must be given the same camera.
void set_plugins_camera(CanvasHost& host, RenderTarget& target, const core::Camera& camera) {
  if (auto& shared = internals(host).render_caches.world.shared_camera)
    upload_camera(shared->upload, target.queue, shared->buffer, camera);
  for (auto& plugin : host.render_plugins()) plugin->update_camera(camera, target);
}

// Calls with true and false share out the items without loss or overlap, provided the set is the
// same; batches left empty are dropped.
std::vector<scene::DrawBatch> split_batches_by_membership(std::span<const scene::DrawBatch> batches,
                                                          const EntitySet& set, bool wanted) {
  std::vector<scene::DrawBatch> out;
  for (const scene::DrawBatch& batch : batches) {
    scene::DrawBatch kept{{}, batch.plugin_id, batch.order, batch.z, batch.batch_key, batch.sub_order, batch.layer};
    for (const scene::DrawItem& item : batch.items) {
      // Overlay items ignore the set and go with the wanted half. With A in the set, B outside it
      // and C an overlay item, true yields A and C, false yields B.
      const bool passes = item.layer == core::kOverlayLayer ? wanted : set.contains(item.entity) == wanted;
      if (passes) kept.items.push_back(item);
    }
    if (!kept.items.empty()) out.push_back(std::move(kept));
  }
  return out;
}

// A limit of 4096 turns 5000 into 4096 and 0 into 1. A limit of zero is raised to 1, because
// std::clamp needs its lower bound not to exceed the upper.
std::uint32_t clamp_texture_side(std::uint32_t value, std::uint32_t limit) {
  return std::clamp<std::uint32_t>(value, 1, std::max<std::uint32_t>(limit, 1));
}

// The entities must be the same and in the same order as at the capture; the zoom may differ by
// 0.0001.
bool drag_cache_matches(const DragCache& cache, std::span<const Entity> moving, float zoom) {
  return cache.valid && cache.moving_view && std::ranges::equal(cache.key, moving) &&
         std::fabs(cache.captured_zoom - zoom) <= 0.0001f;
}

// A texture of the right size and format is left alone, and so is the cache's validity. Otherwise
// the cache becomes invalid and needs a new capture, then mark_drag_cache_captured.
void ensure_drag_moving_texture(DragCache& cache, const gpu::Device& device, std::uint32_t width,
                                std::uint32_t height, gpu::TextureFormat format) {
  const std::uint32_t w = std::max<std::uint32_t>(width, 1);
  const std::uint32_t h = std::max<std::uint32_t>(height, 1);
  if (cache.moving_texture && cache.moving_width == w && cache.moving_height == h && cache.moving_format &&
      texture_format_eq(*cache.moving_format, format)) {
    return;
  }
  // Cleared before the creation, so that a failure leaves the old texture marked as unusable.
  cache.valid = false;
  auto texture = device.create_texture(gpu::TextureDescriptor{
      "drag_cache_moving_color", {w, h, 1}, 1, 1, format,
      gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment, {}});
  if (!texture) return;
  cache.moving_view = texture->create_view();
  cache.moving_texture = std::move(*texture);
  cache.moving_width = w;
  cache.moving_height = h;
  cache.moving_format = format;
  // The bind group still refers to the replaced view until it is rebuilt.
  rebuild_drag_blit_bind_group(cache, device);
}

// Call it once the capture is drawn: it stores the entities and zoom that drag_cache_matches
// compares and makes the cache valid.
void mark_drag_cache_captured(DragCache& cache, std::span<const Entity> moving, float zoom) {
  cache.key.assign(moving.begin(), moving.end());
  cache.captured_zoom = zoom;
  cache.valid = true;
}

// Does nothing until all five parts exist, so it can be called while the cache is still being set
// up. If creation fails, the previous group stays.
void rebuild_drag_blit_bind_group(DragCache& cache, const gpu::Device& device) {
  if (!cache.static_view || !cache.moving_view || !cache.blit_layout || !cache.blit_sampler || !cache.blit_uniform)
    return;
  auto group = device.create_bind_group({.label = "drag_cache_blit_bind",
                                         .layout = *cache.blit_layout,
                                         .entries = {{0, *cache.static_view},
                                                     {1, *cache.moving_view},
                                                     {2, *cache.blit_sampler},
                                                     {3, gpu::BufferBinding{.buffer = *cache.blit_uniform}}}});
  if (group) cache.blit_bind_group = std::move(*group);
}

// Maps a screen position back to the captured picture: screen to world, out of transform b, into
// transform a, then to texture coordinates. `a` is the transform the picture was captured with and
// `b` the one to show; x, y and zoom are the present camera. With b 100 units right of a, no
// rotation or scaling, the camera on the capture centre, zoom 1 and a capture 1000 wide,
// base_center.x is 0.4: the screen's middle reads the picture 100 pixels further left, so the
// element appears moved right.
BlitUniform drag_blit_uniform(const DragCache& cache, const core::Transform& a, const core::Transform& b, float x,
                              float y, float zoom, float viewport_width, float viewport_height) {
  const float vw = std::max(viewport_width, 1.0f);
  const float vh = std::max(viewport_height, 1.0f);
  const float z = std::max(std::fabs(zoom), 0.0001f);
  const float cw = std::max(cache.capture.width, 0.001f);
  const float ch = std::max(cache.capture.height, 0.001f);
  // World units to a share of the texture: a capture at zoom 2 and 1000 pixels wide gives 0.002
  // per unit.
  const float kx = cache.capture.zoom / cw;
  const float ky = cache.capture.zoom / ch;
  // Keeps the divisor away from zero but preserves its sign, so a mirrored element stays mirrored.
  auto safe = [](float v) { return std::fabs(v) >= 0.0001f ? v : std::copysign(0.0001f, v); };
  // An element scaled from 1 to 2 gives 0.5: a step on the screen covers half the distance in the
  // picture.
  const float rsx = a.scale_x / safe(b.scale_x);
  const float rsy = a.scale_y / safe(b.scale_y);
  // M = R(a) · diag(rsx, rsy) · R(-b)
  const float ca = std::cos(a.rotation), sa = std::sin(a.rotation);
  const float cb = std::cos(-b.rotation), sb = std::sin(-b.rotation);
  const float p00 = ca * rsx, p01 = -sa * rsy, p10 = sa * rsx, p11 = ca * rsy;
  const float m00 = p00 * cb + p01 * sb, m01 = -p00 * sb + p01 * cb;
  const float m10 = p10 * cb + p11 * sb, m11 = -p10 * sb + p11 * cb;
  BlitUniform u;
  // The rows turn a screen offset, as a share of the viewport, into a texture offset; base_center
  // is the texture point under the screen's centre.
  u.inverse_row0 = {kx * m00 * vw / z, kx * m01 * vh / z};
  u.inverse_row1 = {ky * m10 * vw / z, ky * m11 * vh / z};
  u.base_center = {kx * (m00 * (x - b.x) + m01 * (y - b.y) + a.x - cache.capture.center_x) + 0.5f,
                   ky * (m10 * (x - b.x) + m11 * (y - b.y) + a.y - cache.capture.center_y) + 0.5f};
  u.current_center = {0.5f, 0.5f};
  return u;
}

// By the same mapping the screen's 0 to 1 lands on 7.5 to 8.5, wholly outside the captured
// picture.
BlitUniform neutral_blit_uniform() { return BlitUniform{{1.0f, 0.0f}, {0.0f, 1.0f}, {8.0f, 8.0f}, {0.5f, 0.5f}}; }

// A missing or empty buffer is not an error; nothing is written. The struct goes over byte for
// byte, so its field order and padding are part of the shader's interface.
std::expected<void, gpu::Error> upload_drag_blit_uniform(const gpu::Buffer* buffer, const gpu::Queue& queue,
                                                         const BlitUniform& uniform) {
  if (!buffer || !*buffer) return {};
  std::array<std::byte, sizeof(BlitUniform)> bytes;
  std::memcpy(bytes.data(), &uniform, sizeof uniform);
  return queue.write_buffer(*buffer, 0, bytes);
}

// The layer has no block-compressed formats, so plain equality is exact.
bool texture_format_eq(gpu::TextureFormat a, gpu::TextureFormat b) { return a == b; }

}  // namespace tarvel::renderer
