// The quad a repaint clears its rectangles with. It writes the colour, depth and stencil a pass's
// clear would, with no blending, so that the cleared pixels match a whole frame's.

#include <array>
#include <cstring>

#include "tarvel/renderer/host/render_targets.hpp"
#include "internals.hpp"
#include "screen_triangle.hpp"

namespace tarvel::renderer {

namespace {

const char* kClearShader = R"(
layout(std140, binding = BINDING(0, 0)) uniform Clear {
  vec4 colour;
} clear;
#ifdef TARVEL_VERTEX
layout(location = 0) in float compat_position;
void vs_main() {
  const vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  vec2 p = corners[VERTEX_INDEX];
  // At the far plane: the depth a pass's clear leaves.
  gl_Position = vec4(p.x + compat_position, p.y, 1.0, 1.0);
}
#endif
#ifdef TARVEL_FRAGMENT
layout(location = 0) out vec4 out_colour;
void fs_main() { out_colour = clear.colour; }
#endif
)";

std::optional<RepaintClearResources> make_clear(const gpu::Device& device, gpu::TextureFormat format) {
  auto shader = device.create_shader_module({.label = "repaint_clear_shader", .source = kClearShader});
  auto layout = device.create_bind_group_layout(
      {.label = "repaint_clear_layout",
       .entries = {{.binding = 0, .visibility = gpu::ShaderStage::Fragment, .type = gpu::BindingType::UniformBuffer}}});
  if (!shader || !layout) return std::nullopt;
  const std::array<float, 4> zero{};
  auto uniform = device.create_buffer_init("repaint_clear_uniform", gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst,
                                           std::as_bytes(std::span(zero)));
  auto pipeline_layout =
      device.create_pipeline_layout({.label = "repaint_clear_pipeline_layout", .bind_group_layouts = {*layout}});
  if (!uniform || !pipeline_layout) return std::nullopt;
  auto group = device.create_bind_group(
      {.label = "repaint_clear_bind_group", .layout = *layout, .entries = {{0, gpu::BufferBinding{.buffer = *uniform}}}});
  // The repaint keeps its depth and stencil texture between frames: the quad clears both under it,
  // depth to the far plane and stencil to the reference (0), as a pass's clear would.
  gpu::DepthStencilState depth_state;
  depth_state.format = gpu::TextureFormat::Depth24PlusStencil8;
  depth_state.depth_write_enabled = true;
  depth_state.depth_compare = gpu::CompareFunction::Always;
  depth_state.stencil_front.pass_op = gpu::StencilOperation::Replace;
  depth_state.stencil_back.pass_op = gpu::StencilOperation::Replace;
  auto pipeline =
      screen_triangle_pipeline(device, "repaint_clear_pipeline", *pipeline_layout, *shader, format, depth_state);
  auto compat = screen_triangle_vertices(device, "repaint_clear_compat_vertex_buffer");
  if (!group || !pipeline || !compat) return std::nullopt;
  return RepaintClearResources{*pipeline, *group, *uniform, *compat, format, zero};
}

}  // namespace

bool prepare_repaint(CanvasHost& host, const RenderTarget& target, gpu::Color clear) {
  auto& resources = internals(host).render_caches.repaint_clear;
  const gpu::TextureFormat format = target.config.format;
  if (!resources || !texture_format_eq(resources->format, format)) {
    resources = make_clear(target.device, format);
    if (!resources) return false;
    // Written below: the uniform starts at zero.
    resources->colour = {-1.0f, -1.0f, -1.0f, -1.0f};
  }
  const std::array<float, 4> colour{float(clear.r), float(clear.g), float(clear.b), float(clear.a)};
  if (colour != resources->colour) {
    if (!target.queue.write_buffer(resources->uniform, 0, std::as_bytes(std::span(colour)))) return false;
    resources->colour = colour;
  }
  return true;
}

}  // namespace tarvel::renderer
