/*
 * Composes a frame from two kept pictures, so that a drag need not redraw the whole board: a
 * static picture without the live entities, and a moving picture of the dragged ones taken with
 * its own camera. ensure_drag_blit_resources must have made the pipeline, textures and bind group
 * first; without them composite_cached_frame draws nothing and returns 0. That function either
 * captures the static picture anew or reuses it, shifts the moving picture by how far its anchors
 * have gone since capture, and draws the remaining live entities on top. The flags in DragCache
 * carry validity from frame to frame.
 */
#include "tarvel/renderer/host/drag_cache.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tarvel/core/components/core.hpp"
#include "tarvel/core/spatial/rect.hpp"
#include "tarvel/renderer/host/frame_damage.hpp"
#include "tarvel/renderer/host/render_targets.hpp"
#include "tarvel/renderer/host/setup.hpp"
#include "tarvel/renderer/tools/select_state.hpp"
#include "tarvel/utils/log.hpp"
#include "internals.hpp"
#include "screen_triangle.hpp"

namespace tarvel::renderer {

namespace {

// A single triangle reaching to 3 in clip space covers the screen without a diagonal seam. The uv
// runs from the top left: clip (-1, 1) becomes (0, 0) and (1, -1) becomes (1, 1). Each fragment
// maps its uv back into the moving picture; outside 0 to 1 that sample is zeroed, so edge texels
// do not smear across the screen. The blend expects premultiplied colour, as moving is added
// without being multiplied by its alpha.
const char* kBlitShader = R"(
layout(binding = BINDING(0, 0)) uniform sampler2D cache_tex;
layout(binding = BINDING(0, 1)) uniform sampler2D moving_tex;
layout(std140, binding = BINDING(0, 3)) uniform Blit {
  vec2 inverse_row0;
  vec2 inverse_row1;
  vec2 base_center;
  vec2 current_center;
} blit;
#ifdef TARVEL_VERTEX
layout(location = 0) in float compat_position;
layout(location = 0) out vec2 v_uv;
void vs_main() {
  const vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  vec2 p = corners[VERTEX_INDEX];
  gl_Position = vec4(p.x + compat_position, p.y, 0.0, 1.0);
  v_uv = vec2((p.x + 1.0) * 0.5, (1.0 - p.y) * 0.5);
}
#endif
#ifdef TARVEL_FRAGMENT
layout(location = 0) in vec2 v_uv;
layout(location = 0) out vec4 out_colour;
void fs_main() {
  vec4 background = texture(cache_tex, v_uv);
  vec2 q = v_uv - blit.current_center;
  vec2 moving_uv = blit.base_center + vec2(dot(blit.inverse_row0, q), dot(blit.inverse_row1, q));
  vec4 moving = texture(moving_tex, moving_uv);
  bool inside = all(greaterThanEqual(moving_uv, vec2(0.0))) && all(lessThanEqual(moving_uv, vec2(1.0)));
  moving *= inside ? 1.0 : 0.0;
  out_colour = moving + background * (1.0 - moving.a);
}
#endif
)";

// Stands for "not moved": position 0, scale 1, no rotation. Passing it as both the captured and
// the current transform shows the picture where it was taken.
constexpr core::Transform kIdentity{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f};

// A failed step leaves the cache as the last good frame left it and asks for
// another frame, which tries again; the first failure of a run is logged.
bool step_ok(CanvasHost& host, bool ok, std::string_view step, const std::string& why) {
  if (ok) return true;
  DragCache& drag = internals(host).render_caches.drag;
  if (!drag.failing) {
    utils::log(utils::LogLevel::Error, "tarvel_renderer::host::drag_cache",
               "drag cache " + std::string(step) + " failed: " + why);
  }
  // Stays set until composite_cached_frame completes a frame, so ten failures in a row write one
  // log line.
  drag.failing = true;
  request_redraw(host);
  return false;
}
bool step_ok(CanvasHost& host, const std::expected<void, gpu::Error>& result, std::string_view step) {
  return step_ok(host, result.has_value(), step, result ? std::string() : result.error().to_string());
}

gpu::Color backend_clear_color(CanvasHost& host) {
  if (!host.backend()) return {1.0, 1.0, 1.0, 1.0};
  std::any any = host.backend()->as_any();
  // The any holds a GpuBackend pointer, so the cast yields a pointer to that pointer. Backends of
  // another type get white.
  if (auto* gpu_backend = std::any_cast<GpuBackend*>(&any)) return (*gpu_backend)->clear_color();
  return {1.0, 1.0, 1.0, 1.0};
}

// The pixels (top-left origin) whose centres can sample the moving picture
// under `u`: the picture's uv square mapped back onto the screen, with a pixel
// of margin for rounding. Empty when none can; the whole screen when the
// mapping cannot be inverted.
PixelRect moving_pixels(const BlitUniform& u, std::uint32_t width, std::uint32_t height) {
  const PixelRect all{0, 0, width, height};
  const double a = u.inverse_row0[0], b = u.inverse_row0[1], c = u.inverse_row1[0], d = u.inverse_row1[1];
  const double det = a * d - b * c;
  // A determinant this small means the picture is squeezed to a line or blown up beyond use;
  // dividing by it would give meaningless bounds, so the whole screen is shaded.
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return all;
  constexpr double inf = std::numeric_limits<double>::infinity();
  double min_u = inf, min_v = inf, max_u = -inf, max_v = -inf;
  for (const auto& [mu, mv] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}}) {
    // uv = current_center + M⁻¹ (moving uv − base_center)
    const double du = mu - u.base_center[0], dv = mv - u.base_center[1];
    // Multiplies by the inverse of the 2 by 2 matrix (a b; c d), which is (d -b; -c a) / det. With
    // rows (0.5, 0) and (0, 0.5) and centres at 0.5, det is 0.25 and the corner (1, 1) lands at
    // 0.5 + 0.5 * 0.5 / 0.25 = 1.5: the picture shows at double size.
    const double su = u.current_center[0] + (d * du - b * dv) / det;
    const double sv = u.current_center[1] + (-c * du + a * dv) / det;
    min_u = std::min(min_u, su), max_u = std::max(max_u, su);
    min_v = std::min(min_v, sv), max_v = std::max(max_v, sv);
  }
  // One sum tests the four values. If the corners are NaN, min and max keep their opposite
  // infinities, whose sum is NaN too.
  if (!std::isfinite(min_u + max_u + min_v + max_v)) return all;
  // A pixel x is sampled at u = (x + 0.5) / width.
  auto first = [](double t, std::uint32_t side) {
    return std::clamp(std::floor(t * side - 0.5) - 1.0, 0.0, double(side));
  };
  auto end = [](double t, std::uint32_t side) { return std::clamp(std::ceil(t * side - 0.5) + 2.0, 0.0, double(side)); };
  // The end is exclusive. At width 1000 with u from 0.25 to 0.5, first gives floor(249.5) - 1 =
  // 248 and end gives ceil(499.5) + 2 = 502, a span of 254 pixels.
  const double x0 = first(min_u, width), x1 = end(max_u, width);
  const double y0 = first(min_v, height), y1 = end(max_v, height);
  // A picture dragged fully off the screen clamps to nothing, and blit_pass then skips the draw.
  if (x1 <= x0 || y1 <= y0) return {};
  return {std::uint32_t(x0), std::uint32_t(y0), std::uint32_t(x1 - x0), std::uint32_t(y1 - y0)};
}

// The static picture can be copied into the target in whole: the target
// takes copies and matches the picture in size and bytes per texel.
bool static_picture_copies(const DragCache& drag, const gpu::TextureView& view) {
  if (!drag.static_texture || !view) return false;
  const gpu::Texture target = view.texture();
  return gpu::has_flag(drag.static_texture->usage(), gpu::TextureUsage::CopySrc) &&
         gpu::has_flag(target.usage(), gpu::TextureUsage::CopyDst) &&
         gpu::copy_compatible(target.format(), drag.static_texture->format()) &&
         view.width() == drag.static_texture->width() && view.height() == drag.static_texture->height();
}

// Records the blit of both pictures under `uniform` into the encoder; answers
// the depth resources the live pass after it uses. Every pixel the triangle
// covers is shaded, which a software rasteriser pays for in full: where the
// target takes copies, the static picture is copied in and the triangle is cut
// by the scissor to where the moving picture can show, which gives the same
// pixels (outside, the blit shows the static picture alone).
std::optional<DepthResources> blit_pass(CanvasHost& host, gpu::CommandEncoder& encoder, const RenderTarget& target,
                                        const CompositeInputs& in, const BlitUniform& uniform) {
  auto depth = create_export_depth_texture(target.device, in.width, in.height);
  if (!depth) return std::nullopt;
  const DragCache& drag = internals(host).render_caches.drag;
  const bool copy = static_picture_copies(drag, in.target_view);
  // The copy is recorded before the render pass begins, and the pass loads the target instead of
  // clearing it; a clear would wipe out the copied picture.
  if (copy) {
    const gpu::Texture& picture = *drag.static_texture;
    encoder.copy_texture_to_texture({picture}, {in.target_view.texture(), in.target_view.base_mip_level()},
                                    {picture.width(), picture.height(), 1});
  }
  gpu::RenderPassDescriptor descriptor;
  descriptor.label = "drag_cache_blit_pass";
  descriptor.color_attachments.push_back(gpu::RenderPassColorAttachment{
      .view = in.target_view, .load = copy ? gpu::LoadOp::Load : gpu::LoadOp::Clear, .store = gpu::StoreOp::Store,
      .clear_value = backend_clear_color(host)});
  descriptor.depth_stencil_attachment = gpu::RenderPassDepthStencilAttachment{.view = depth->view};
  gpu::RenderPass pass = encoder.begin_render_pass(descriptor);
  const PixelRect shaded = copy ? moving_pixels(uniform, in.target_view.width(), in.target_view.height())
                                : PixelRect{0, 0, in.target_view.width(), in.target_view.height()};
  if (shaded.width > 0 && shaded.height > 0) {
    // Dereferenced without a check: composite_cached_frame has returned early when the blit
    // resources or the bind group are absent.
    const auto& blit = *internals(host).render_caches.blit;
    pass.set_pipeline(blit.pipeline);
    pass.set_bind_group(0, *drag.blit_bind_group);
    pass.set_vertex_buffer(0, blit.compat_vertex_buffer);
    pass.set_scissor_rect(shaded.x, shaded.y, shaded.width, shaded.height);
    pass.draw(3, 1);
  }
  pass.end();
  return std::move(*depth);
}

// Prefers the effective transform, which takes the tool state into account, over the stored
// component. Empty when the entity has neither.
std::optional<core::Transform> anchor_target(CanvasHost& host, Entity e) {
  if (auto t = core::effective_world_transform(host.tool_manager.state(), host.world, e)) return t;
  if (const auto* t = host.world.get<core::Transform>(e)) return *t;
  return std::nullopt;
}

// The uniform that shows the moving picture at its current offset, or none
// when the frame must draw the moving entities live.
std::optional<BlitUniform> displacement(CanvasHost& host, const CompositeInputs& in) {
  const core::ToolState& state = host.tool_manager.state();
  const auto& world = host.world;
  // A handle edit reshapes the element: the picture would show the old shape.
  if (state.has_named("handle_edit_preview")) return std::nullopt;
  if (in.moving->empty()) return std::nullopt;
  // Entities that a plugin reports as active have to be drawn live, so one of them among the
  // moving entities rules out the picture.
  for (const Entity e : collect_active_entities(host))
    if (in.moving->contains(e)) return std::nullopt;
  if (state.drag_texture_requested) {
    for (const Entity e : world.tracker().spawned)
      if (in.moving->contains(e)) return std::nullopt;
  }
  // These are the transforms saved when the moving picture was captured; the shift is measured
  // against them.
  const auto& anchors = internals(host).render_caches.anchor_transforms;
  const auto& drag = internals(host).render_caches.drag;
  const core::Camera& c = in.camera;
  // A lone anchor can pass its full transform to the uniform, so rotation and scaling can be shown
  // from the picture too. If its transform is gone, the loop below meets the same entity and
  // returns empty.
  if (anchors.size() == 1) {
    const auto& [e, a] = *anchors.begin();
    if (auto b = anchor_target(host, e))
      return drag_blit_uniform(drag, a, *b, c.x, c.y, c.zoom, c.viewport_width, c.viewport_height);
  }
  // Several anchors can share one picture only if they moved as a block: no change of scale or
  // rotation beyond a tiny tolerance, and the same offset for all.
  std::optional<std::pair<float, float>> previous;
  for (const auto& [e, a] : anchors) {
    const auto b = anchor_target(host, e);
    if (!b) return std::nullopt;
    const float dsx = b->scale_x - a.scale_x, dsy = b->scale_y - a.scale_y;
    if (dsx * dsx + dsy * dsy > 0.000001f || std::fabs(b->rotation - a.rotation) > 0.000001f) return std::nullopt;
    const std::pair<float, float> offset{b->x - a.x, b->y - a.y};
    // The limit is on the squared distance, so offsets may differ by 0.01: (10, 5) and (10, 5.005)
    // give 0.000025 and pass, while (10, 5) and (10, 5.02) give 0.0004 and the frame draws live.
    if (previous) {
      const float dx = offset.first - previous->first, dy = offset.second - previous->second;
      if (dx * dx + dy * dy > 0.0001f) return std::nullopt;
    }
    previous = offset;
  }
  const auto offset = previous.value_or(std::pair{0.0f, 0.0f});
  // Against kIdentity as the captured transform, this leaves a pure shift, which holds for the
  // group as a whole whatever the position of its members. Without anchors the shift is zero.
  const core::Transform b{offset.first, offset.second, 1.0f, 1.0f, 0.0f, 0.0f};
  return drag_blit_uniform(drag, kIdentity, b, c.x, c.y, c.zoom, c.viewport_width, c.viewport_height);
}

// Draws the moving entities around their own bounds into the moving picture.
bool capture_moving(CanvasHost& host, RenderTarget* target, const CompositeInputs& in,
                    std::span<const scene::DrawBatch> moving_batches) {
  DragCache& drag = internals(host).render_caches.drag;
  const core::ToolState& state = host.tool_manager.state();
  // Bounds the side of the picture in pixels by what the device allows, and by 4096 even where it
  // allows more.
  const std::uint32_t limit =
      target ? std::min<std::uint32_t>(target->device.limits().max_texture_dimension_2d, 4096) : 2048;
  constexpr float inf = std::numeric_limits<float>::infinity();
  // Starts inside out, so the first union takes over the box of the first entity. Entities without
  // a transform or a bounding box do not widen it, and if none has both, the picture is taken with
  // the frame's own camera.
  core::Rect bounds{inf, inf, -inf, -inf};
  bool added = false;
  for (const Entity e : in.moving_list) {
    const auto t = core::effective_world_transform(state, host.world, e);
    if (!t) continue;
    if (const auto* box = host.world.get<core::BoundingBox>(e)) {
      bounds = core::rect_union(bounds, core::transformed_rect_bounds({box->min_x, box->min_y, box->max_x, box->max_y},
                                                                       t->x, t->y, t->scale_x, t->scale_y, t->rotation));
      added = true;
    }
  }
  core::Camera capture = in.camera;
  if (added && std::isfinite(bounds.min_x) && std::isfinite(bounds.min_y) && std::isfinite(bounds.max_x) &&
      std::isfinite(bounds.max_y)) {
    const float ex = bounds.max_x - bounds.min_x, ey = bounds.max_y - bounds.min_y;
    // Adds a margin of a tenth of the side plus 80 units at both ends, for what is drawn outside
    // the box: a width of 200 becomes 200 + 2 * (20 + 80) = 400.
    const float pw = std::max(ex + 2.0f * (0.1f * ex + 80.0f), 0.001f);
    const float ph = std::max(ey + 2.0f * (0.1f * ey + 80.0f), 0.001f);
    // Converts the pixel limit into logical units: 4096 pixels at a scale factor of 2 are 2048.
    const float side = static_cast<float>(std::max<std::uint32_t>(limit, 1)) / std::max(in.scale_factor, 0.001f);
    // Takes the other operand when one is NaN; plain std::min would hand back a NaN that comes
    // first.
    auto nan_safe_min = [](float a, float b) {
      const float m = std::min(a, b);
      return std::isnan(m) ? (std::isnan(a) ? b : a) : m;
    };
    // Uses the camera's zoom unless the picture would outgrow the limit. With a side of 2048 and a
    // camera zoom of 2, a width of 400 keeps 2, while a width of 4000 drops to 0.512 and is
    // stretched when shown.
    const float zc = std::max(nan_safe_min(nan_safe_min(in.camera.zoom, side / pw), side / ph), 0.0001f);
    capture = core::Camera{pw * zc, ph * zc, (bounds.min_x + bounds.max_x) * 0.5f, (bounds.min_y + bounds.max_y) * 0.5f,
                           zc};
  }
  auto side_of = [&](float logical) {
    const double v = std::ceil(static_cast<double>(in.scale_factor) * logical);
    // The negated test also catches NaN. The cap comes before the cast, as converting a double
    // that does not fit into 32 bits is undefined.
    const std::uint32_t u = !(v > 0.0) ? 0u : v >= 4294967295.0 ? 4294967295u : static_cast<std::uint32_t>(v);
    return clamp_texture_side(u, limit);
  };
  const std::uint32_t tw = side_of(capture.viewport_width), th = side_of(capture.viewport_height);
  if (target) ensure_drag_moving_texture(drag, target->device, tw, th, target->config.format);
  // The geometry below is the new picture's: the old one no longer fits it.
  drag.valid = false;
  drag.capture = {capture.x, capture.y, std::max(capture.viewport_width, 0.001f),
                  std::max(capture.viewport_height, 0.001f), capture.zoom};
  // Leaves with drag.valid already false, so the new geometry is not paired with an old picture.
  if (!drag.moving_view || !drag.blit_bind_group || !target) return false;
  // The plugins' camera is shared state. From here on, each way out of the function has to put the
  // frame's camera back, or the static and live passes would draw with the capture's view.
  set_plugins_camera(host, *target, capture);
  // Cleared to transparent, so that the static picture shows through wherever no moving entity was
  // drawn.
  auto frame = begin_texture_frame(target, *drag.moving_view, tw, th, gpu::Color{0.0, 0.0, 0.0, 0.0});
  if (!step_ok(host, frame.has_value(), "moving picture frame", frame ? std::string() : frame.error())) {
    set_plugins_camera(host, *target, in.camera);
    return false;
  }
  merged_board_pass(host, *host.backend(), *frame, moving_batches, capture, host.tool_manager.state(), in.scale_factor,
                    false);
  const bool submitted = step_ok(host, submit_frame(target->queue, std::move(*frame)), "moving picture submit");
  // Restored before the result is looked at, so a failed submit does not leave the capture's
  // camera behind.
  set_plugins_camera(host, *target, in.camera);
  if (!submitted) return false;
  // Replaced only after the submit went through, so the anchors describe the picture that is
  // really in the texture.
  internals(host).render_caches.anchor_transforms.clear();
  for (const Entity e : in.moving_list) {
    if (auto t = core::effective_world_transform(state, host.world, e)) internals(host).render_caches.anchor_transforms[e] = *t;
  }
  // Keyed by the frame's zoom and not by capture.zoom, since drag_cache_matches is later asked
  // with the frame's zoom.
  mark_drag_cache_captured(drag, in.moving_list, in.camera.zoom);
  return true;
}

// The live pass on the target view after the blit, on the same encoder.
std::uint32_t live_pass(CanvasHost& host, gpu::CommandEncoder& encoder, const DepthResources& depth,
                        const CompositeInputs& in, std::span<const scene::DrawBatch> batches) {
  RenderFrame frame;
  frame.encoder = encoder;
  frame.width = in.width;
  frame.height = in.height;
  // Reuses the depth attachment of the blit pass, which has the frame's size.
  frame.depth_view = depth.view;
  frame.depth_texture = depth.texture;
  frame.color_view = in.target_view;
  frame.draw_counter = 1;  // the blit's triangle
  return merged_board_pass(host, *host.backend(), frame, batches, in.camera, host.tool_manager.state(), in.scale_factor,
                           true);
}

}  // namespace

// Joins the plugins' lists in plugin order; an entity reported by two plugins appears twice.
std::vector<Entity> collect_active_entities(const CanvasHost& host) {
  std::vector<Entity> out;
  for (const auto& plugin : host.render_plugins()) {
    const auto more = plugin->active_entities();
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

// Works in two steps: pipeline, layout and sampler depend on the target's format, the static
// texture on the size. A failed creation returns early and the next call tries again, so callers
// find out by looking at the caches, not from a result.
void ensure_drag_blit_resources(CanvasHost& host, const RenderTarget& target, std::uint32_t width,
                                std::uint32_t height) {
  RenderCaches& caches = internals(host).render_caches;
  DragCache& drag = caches.drag;
  const gpu::Device& device = target.device;
  const gpu::TextureFormat format = target.config.format;
  if (!caches.blit || !texture_format_eq(caches.blit->format, format)) {
    // Dropped first, so that a failure below does not leave a pipeline for the old format in use.
    caches.blit.reset();
    auto shader = device.create_shader_module({.label = "drag_cache_blit_shader", .source = kBlitShader});
    auto layout = device.create_bind_group_layout(
        {.label = "drag_cache_blit_layout",
         .entries = {{.binding = 0, .visibility = gpu::ShaderStage::Fragment, .type = gpu::BindingType::Texture,
                      .sampler_binding = 2},
                     {.binding = 1, .visibility = gpu::ShaderStage::Fragment, .type = gpu::BindingType::Texture,
                      .sampler_binding = 2},
                     {.binding = 2, .visibility = gpu::ShaderStage::Fragment, .type = gpu::BindingType::Sampler},
                     {.binding = 3, .visibility = gpu::ShaderStage::Fragment,
                      .type = gpu::BindingType::UniformBuffer}}});
    if (!shader || !layout) return;
    auto sampler = device.create_sampler({.label = "drag_cache_blit_sampler",
                                          .mag_filter = gpu::FilterMode::Linear,
                                          .min_filter = gpu::FilterMode::Linear,
                                          .mipmap_filter = gpu::FilterMode::Nearest});
    const BlitUniform initial{{1.0f, 0.0f}, {0.0f, 1.0f}, {0.5f, 0.5f}, {0.5f, 0.5f}};
    auto uniform = device.create_buffer_init("drag_cache_blit_uniform",
                                             gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst,
                                             std::as_bytes(std::span(&initial, 1)));
    auto pipeline_layout =
        device.create_pipeline_layout({.label = "drag_cache_blit_pipeline_layout", .bind_group_layouts = {*layout}});
    if (!sampler || !pipeline_layout) return;
    // blit_pass attaches a depth texture, so the pipeline has to declare its format. Test and
    // write are switched off: the blit covers what is there and leaves depth as it is for the live
    // pass.
    gpu::DepthStencilState depth_state;
    depth_state.format = gpu::TextureFormat::Depth24PlusStencil8;
    depth_state.depth_write_enabled = false;
    depth_state.depth_compare = gpu::CompareFunction::Always;
    auto pipeline =
        screen_triangle_pipeline(device, "drag_cache_blit_pipeline", *pipeline_layout, *shader, format, depth_state);
    auto compat = screen_triangle_vertices(device, "drag_cache_webgl2_compat_vertex_buffer");
    if (!uniform || !pipeline || !compat) return;
    // Assigned only after the creations have succeeded, so a filled caches.blit is a complete one.
    // The sizes of 0 cannot equal w and h, which are at least 1.
    caches.blit = DragBlitResources{*shader, *pipeline_layout, *pipeline, *compat, format, 0, 0};
    drag.blit_layout = *layout;
    drag.blit_sampler = *sampler;
    drag.blit_uniform = *uniform;
    // The textures have the old format and the bind group the old layout. Resetting static_texture
    // also sends this same call into the size step below.
    drag.static_texture.reset();
    drag.static_view.reset();
    drag.moving_texture.reset();
    drag.moving_view.reset();
    drag.blit_bind_group.reset();
    drag.valid = false;
  }
  const std::uint32_t w = std::max<std::uint32_t>(width, 1), h = std::max<std::uint32_t>(height, 1);
  if (!drag.static_texture || caches.blit->static_width != w || caches.blit->static_height != h) {
    auto texture = device.create_texture(gpu::TextureDescriptor{
        "drag_cache_color", {w, h, 1}, 1, 1, format,
        gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc, {}});
    if (!texture) return;
    // The view is taken before the texture is moved from.
    drag.static_view = texture->create_view();
    drag.static_texture = std::move(*texture);
    caches.blit->static_width = w;
    caches.blit->static_height = h;
    // The new texture has no picture in it yet.
    drag.static_valid = false;
    rebuild_drag_blit_bind_group(drag, device);
    // The bind group needs both pictures, so a first moving texture is made here even when nothing
    // is being dragged.
    if (!drag.moving_texture) ensure_drag_moving_texture(drag, device, w, h, format);
  }
}

// Returns the draw count of the live pass, which starts at 1 for the blit, or 0 when resources are
// absent or a step fails. After a failed step, step_ok has already asked for another frame.
std::uint32_t composite_cached_frame(CanvasHost& host, const CompositeInputs& in) {
  RenderCaches& caches = internals(host).render_caches;
  DragCache& drag = caches.drag;
  RenderTarget* target = host.backend() ? host.backend()->target_mut() : nullptr;
  if (!target || !drag.static_view || !caches.blit || !drag.blit_bind_group) return 0;

  bool moving_still_valid = drag_cache_matches(drag, in.moving_list, in.camera.zoom);
  // A moving entity that was just spawned may match by list and zoom and still look different, so
  // it forces a new capture.
  for (const Entity e : host.world.tracker().spawned) {
    if (in.moving->contains(e)) moving_still_valid = false;
  }
  // R1: the live entities drawn over the blit when the moving picture shows.
  auto live_without_moving = [&] {
    EntitySet live_static;
    for (const Entity e : *in.live)
      if (!in.moving->contains(e)) live_static.insert(e);
    return split_batches_by_membership(in.batches, live_static, true);
  };
  const gpu::Buffer* uniform_buffer = drag.blit_uniform ? &*drag.blit_uniform : nullptr;
  std::uint32_t count = 0;

  if (in.static_capture_needed) {
    // Invalid until this capture reaches the queue, so a failed one is captured again.
    drag.static_valid = false;
    // The static picture holds what is not in the live set; live entities go on top in the live
    // pass.
    const auto r3 = split_batches_by_membership(in.batches, *in.live, false);
    auto frame = begin_texture_frame(target, *drag.static_view, in.width, in.height, backend_clear_color(host));
    if (!step_ok(host, frame.has_value(), "static picture frame", frame ? std::string() : frame.error())) return 0;
    // Recorded on the frame's encoder but not yet submitted. The moving capture below submits an
    // encoder of its own, so its picture is in the queue before the blit that samples it.
    merged_board_pass(host, *host.backend(), *frame, r3, in.camera, host.tool_manager.state(), in.scale_factor, false);
    if (!moving_still_valid) {
      if (in.moving_list.empty()) {
        // With nothing moving there is nothing to draw; recording the empty list is enough for
        // later matches.
        mark_drag_cache_captured(drag, {}, in.camera.zoom);
      } else {
        // R0: the moving entities without overlay items.
        std::vector<scene::DrawBatch> r0;
        // Batches keep their order and their keys and lose the items that are not moving; a batch
        // left without items is dropped.
        for (const scene::DrawBatch& batch : in.batches) {
          scene::DrawBatch kept{{}, batch.plugin_id, batch.order, batch.z, batch.batch_key, batch.sub_order,
                                batch.layer};
          for (const scene::DrawItem& item : batch.items)
            if (item.layer != core::kOverlayLayer && in.moving->contains(item.entity)) kept.items.push_back(item);
          if (!kept.items.empty()) r0.push_back(std::move(kept));
        }
        // A failed capture abandons the whole frame: the capture frame is dropped unsubmitted.
        if (!capture_moving(host, target, in, r0)) return 0;
      }
    }
    const core::Camera& c = in.camera;
    // A picture kept from an earlier capture is shown where it was captured,
    // like a fresh one: the live pass leaves the moving entities out.
    const BlitUniform uniform = in.moving_list.empty()
                                    ? neutral_blit_uniform()
                                    : drag_blit_uniform(drag, kIdentity, kIdentity, c.x, c.y, c.zoom,
                                                        c.viewport_width, c.viewport_height);
    // The upload goes to the queue while the passes are merely recorded, so it has to happen
    // before the submit. One buffer serves both branches, which allows one blit per submission.
    if (!step_ok(host, upload_drag_blit_uniform(uniform_buffer, target->queue, uniform), "blit uniform upload"))
      return 0;
    auto depth = blit_pass(host, *frame->encoder, *target, in, uniform);
    if (!step_ok(host, depth.has_value(), "blit depth", "no depth texture")) return 0;
    // The blit has already shown the moving entities, so they are left out here to avoid drawing
    // them twice.
    count = live_pass(host, *frame->encoder, *depth, in, live_without_moving());
    if (!step_ok(host, submit_frame(target->queue, std::move(*frame)), "static picture submit")) return 0;
    // Only a picture that reached the queue stands in for the board.
    drag.static_valid = true;
    // Stored together with static_valid, so the key belongs to a picture that was submitted.
    drag.static_key = in.static_key;
  } else {
    gpu::CommandEncoder encoder = target->device.create_command_encoder("composite_frame_encoder");
    // The static picture is reused as it is; only the place of the moving picture is worked out
    // anew.
    const auto uniform = displacement(host, in);
    const BlitUniform shown = uniform.value_or(neutral_blit_uniform());
    if (!step_ok(host, upload_drag_blit_uniform(uniform_buffer, target->queue, shown), "blit uniform upload"))
      return 0;
    auto depth = blit_pass(host, encoder, *target, in, shown);
    if (!step_ok(host, depth.has_value(), "blit depth", "no depth texture")) return 0;
    // Without a displacement the live pass gets the whole live set, moving entities included; with
    // one, the picture stands in for them.
    if (uniform) {
      count = live_pass(host, encoder, *depth, in, live_without_moving());
    } else {
      count = live_pass(host, encoder, *depth, in, split_batches_by_membership(in.batches, *in.live, true));
    }
    // Serves as a carrier to hand the encoder to submit_frame; its other fields keep their
    // defaults.
    RenderFrame frame;
    frame.encoder = std::move(encoder);
    if (!step_ok(host, submit_frame(target->queue, std::move(frame)), "composite submit")) return 0;
  }
  // Reached only when the submit succeeded, which ends a run of failures and lets the next one be
  // logged.
  drag.failing = false;
  // The select tool hears that the picture is ready only when it fits the current moving list and
  // zoom, or when nothing is moving.
  if (in.moving_list.empty() || drag_cache_matches(drag, in.moving_list, in.camera.zoom))
    tools::set_select_drag_texture_ready(host.tool_manager.state());
  return count;
}

}  // namespace tarvel::renderer
