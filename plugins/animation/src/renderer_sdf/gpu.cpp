/*
 * Creates the GPU objects for drawing animations and uploads baked compositions to them.
 * make_animation_gpu runs once per render target setup and builds two pipelines, one for curve
 * geometry and one for pictures, along with their layouts, samplers and starting buffers.
 * composition_limits gives the size limits that baking has to respect, so it is needed before the
 * arrays are made. upload_composition then places those arrays in data textures or storage
 * buffers, following the choice stored in AnimationGpu, and ties them into one bind group. The
 * first GPU error ends either creation function and is returned as text.
 */
#include "tarvel/plugins/animation/renderer_sdf/gpu.hpp"

#include <algorithm>
#include <span>

#include "tarvel/plugins/animation/renderer_sdf/shaders.hpp"
#include "tarvel/render_api/depth_stencil.hpp"

namespace tarvel::plugin_animation::renderer_sdf {

std::expected<AnimationGpu, std::string> make_animation_gpu(const renderer::RenderTarget& target,
                                                            const gpu::BindGroupLayout& camera_layout) {
  const gpu::Device& device = target.device;
  // WebGL2 has no storage buffers, so the baked arrays are read from textures there. This one flag
  // also picks the fragment shader variant and is stored in the result, so that layout, shader and
  // upload agree.
  const bool textures = target.backend_kind == renderer::kBackendWebGl2;
  auto text = [](const gpu::Error& e) { return e.to_string(); };
  using gpu::BindingType;
  const BindingType data = textures ? BindingType::Texture : BindingType::StorageBuffer;
  // Slot 0 holds the uniforms, and slots 1 to 4 hold curves, paths, frames and grid.
  // upload_composition fills them by position, so a change of order must be made in both places
  // and in the shader.
  auto layout = device.create_bind_group_layout({"animation-sdf-bind-group-layout",
                                                 {{0, gpu::ShaderStage::Fragment, BindingType::UniformBuffer},
                                                  {1, gpu::ShaderStage::Fragment, data},
                                                  {2, gpu::ShaderStage::Fragment, data},
                                                  {3, gpu::ShaderStage::Fragment, data},
                                                  {4, gpu::ShaderStage::Fragment, data}}});
  if (!layout) return std::unexpected(text(layout.error()));
  // 2048 bytes hold 64 instances of 32 bytes each, the same 64 that is passed into the result
  // below. Changing the size or the stride means changing that number too.
  auto instances = device.create_buffer({"animation-sdf-instance-buffer", 2048,
                                         gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst});
  if (!instances) return std::unexpected(text(instances.error()));
  // One float per vertex, enough for the six vertices of two triangles. All are zero, so this
  // buffer cannot tell the corners apart.
  const std::array<float, 6> zeros{};
  auto compat = device.create_buffer_init("animation-sdf-webgl2-compat-vertex-buffer", gpu::BufferUsage::Vertex,
                                          std::as_bytes(std::span(zeros)));
  if (!compat) return std::unexpected(text(compat.error()));
  auto vertex = device.create_shader_module({"animation-sdf-vertex-shader", vertex_shader()});
  if (!vertex) return std::unexpected(text(vertex.error()));
  auto fragment = device.create_shader_module({"animation-sdf-fragment-shader", fragment_shader(textures)});
  if (!fragment) return std::unexpected(text(fragment.error()));
  // The order sets the group numbers: the camera is group 0 and the animation data is group 1. The
  // picture pipeline uses the same arrangement.
  auto pipeline_layout = device.create_pipeline_layout({"animation-sdf-pipeline-layout", {camera_layout, *layout}});
  if (!pipeline_layout) return std::unexpected(text(pipeline_layout.error()));

  gpu::RenderPipelineDescriptor d;
  d.label = "animation-sdf-pipeline";
  d.layout = *pipeline_layout;
  gpu::VertexBufferLayout quad{4, gpu::VertexStepMode::Vertex, {{gpu::VertexFormat::Float32, 0, 0}}};
  // Each record is 32 bytes, but the attributes end at byte 24 (the last float starts at 20), so
  // the final 8 bytes are not read by the shader. Code that writes instances must keep these
  // offsets.
  gpu::VertexBufferLayout per_instance{32,
                                       gpu::VertexStepMode::Instance,
                                       {{gpu::VertexFormat::Float32x2, 0, 1},
                                        {gpu::VertexFormat::Float32x2, 8, 2},
                                        {gpu::VertexFormat::Uint32, 16, 3},
                                        {gpu::VertexFormat::Float32, 20, 4}}};
  d.vertex = {*vertex, "vs_main", {quad, per_instance}};
  d.depth_stencil = renderer::ignored_depth_stencil();
  // Must equal the sample count of the render pass, or the pipeline cannot be used in it.
  d.sample_count = target.sample_count;
  // Premultiplied blending expects colour already multiplied by alpha: half-transparent red leaves
  // the shader as (0.5, 0, 0, 0.5), not (1, 0, 0, 0.5).
  d.fragment = gpu::FragmentState{
      *fragment, "fs_main",
      {gpu::ColorTargetState{target.config.format, gpu::BlendState::premultiplied_alpha(), gpu::ColorWrites::All}}};
  auto pipeline = device.create_render_pipeline(d);
  if (!pipeline) return std::unexpected(text(pipeline.error()));

  // The texture in slot 0 names slot 1 as its sampler, so the two numbers have to change together.
  auto picture_layout = device.create_bind_group_layout(
      {"animation-picture-bind-group-layout",
       {{.binding = 0, .visibility = gpu::ShaderStage::Fragment, .type = BindingType::Texture, .sampler_binding = 1},
        {.binding = 1, .visibility = gpu::ShaderStage::Fragment, .type = BindingType::Sampler}}});
  if (!picture_layout) return std::unexpected(text(picture_layout.error()));
  auto picture_vertex = device.create_shader_module({"animation-picture-vertex-shader", picture_vertex_shader()});
  if (!picture_vertex) return std::unexpected(text(picture_vertex.error()));
  auto picture_fragment = device.create_shader_module({"animation-picture-fragment-shader", picture_fragment_shader()});
  if (!picture_fragment) return std::unexpected(text(picture_fragment.error()));
  auto picture_pipeline_layout =
      device.create_pipeline_layout({"animation-picture-pipeline-layout", {camera_layout, *picture_layout}});
  if (!picture_pipeline_layout) return std::unexpected(text(picture_pipeline_layout.error()));
  // The descriptor is reused, so the picture pipeline inherits the vertex buffers, blending, depth
  // state, sample count and entry point names. Its shaders must therefore also provide vs_main and
  // fs_main and accept the same instance record. These edits have to come after the first pipeline
  // has been created.
  d.label = "animation-picture-pipeline";
  d.layout = *picture_pipeline_layout;
  d.vertex.module = *picture_vertex;
  d.fragment->module = *picture_fragment;
  auto picture_pipeline = device.create_render_pipeline(d);
  if (!picture_pipeline) return std::unexpected(text(picture_pipeline.error()));
  gpu::SamplerDescriptor sampler;
  sampler.label = "animation-picture-sampler";
  sampler.mag_filter = sampler.min_filter = gpu::FilterMode::Linear;
  auto made_sampler = device.create_sampler(sampler);
  if (!made_sampler) return std::unexpected(text(made_sampler.error()));
  // Only the label and filters change; all other sampler settings carry over from the linear one.
  sampler.label = "animation-picture-sampler-nearest";
  sampler.mag_filter = sampler.min_filter = gpu::FilterMode::Nearest;
  auto nearest = device.create_sampler(sampler);
  if (!nearest) return std::unexpected(text(nearest.error()));
  // Filled by position. Several neighbours share a type, such as the two buffers and the two
  // samplers, so swapping them would still compile.
  return AnimationGpu{*pipeline,          *layout,        *compat,       *instances, 64, 0, textures,
                      *picture_pipeline, *picture_layout, *made_sampler, *nearest};
}

// The limit is the number of texels in one data texture: its fixed width times the rows the device
// allows, kept between 1 and 8192. A device reporting 16384 rows gets 8192, and one reporting 4096
// keeps 4096. The same limit applies when storage buffers are used.
CompositionLimits composition_limits(const gpu::Device& device) {
  CompositionLimits limits;
  const std::uint32_t rows = std::clamp<std::uint32_t>(device.limits().max_texture_dimension_2d, 1, 8192);
  limits.max_texels = std::size_t{kDataTexWidth} * rows;
  return limits;
}

// Expects arrays within composition_limits and a gpu bundle made on the same device. Baking
// already pads curves, paths and grid, so of its arrays only frames can arrive empty.
std::expected<CompositionGpu, std::string> upload_composition(const BakedArrays& arrays, std::int32_t frame_count,
                                                              float width, float height, const AnimationGpu& gpu,
                                                              const gpu::Device& device, const gpu::Queue& queue) {
  auto text = [](const gpu::Error& e) { return e.to_string(); };
  CompositionGpu out;
  out.frame_count = frame_count;
  out.width = width;
  out.height = height;
  SdfUniforms uniforms;
  uniforms.composition_size = {width, height};
  // CopyDst allows the uniforms to be rewritten later without building a new bind group.
  auto uniform = device.create_buffer_init("animation-sdf-composition-uniform-buffer",
                                           gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst,
                                           std::as_bytes(std::span(&uniforms, 1)));
  if (!uniform) return std::unexpected(text(uniform.error()));
  out.uniform_buffer = *uniform;
  std::vector<gpu::BindGroupEntry> entries{{0, gpu::BufferBinding{out.uniform_buffer}}};
  // An empty frames array cannot be bound as a buffer; one zero record stands in.
  const std::vector<FrameGpu> no_frames(1);
  // This is only a view, so no_frames has to stay alive until the uploads below are done.
  const std::span<const FrameGpu> frames = arrays.frames.empty() ? std::span<const FrameGpu>(no_frames) : std::span<const FrameGpu>(arrays.frames);
  if (gpu.use_data_textures) {
    std::vector<std::array<float, 2>> points;
    points.reserve(arrays.curves.size());
    for (const Vec2& p : arrays.curves) points.push_back({p.x, p.y});
    // All four uploads run before any result is checked, and the first failure in slot order is
    // reported. A path spans three four-word texels, or 48 bytes, and a frame record fills one, so
    // changing either struct's size breaks these counts.
    std::array<std::expected<renderer::DataTexture, gpu::Error>, 4> made{
        renderer::create_data_texture_rg32f(device, queue, "animation-sdf-curves-tex", points),
        renderer::create_data_texture(device, queue, "animation-sdf-paths-tex", gpu::TextureFormat::Rgba32Uint,
                                      std::as_bytes(std::span(arrays.paths)),
                                      static_cast<std::uint32_t>(arrays.paths.size() * 3)),
        renderer::create_data_texture(device, queue, "animation-sdf-frames-tex", gpu::TextureFormat::Rgba32Sint,
                                      std::as_bytes(frames), static_cast<std::uint32_t>(frames.size())),
        renderer::create_data_texture_r32u(device, queue, "animation-sdf-grid-tex", arrays.grid)};
    for (std::size_t i = 0; i < 4; ++i) {
      if (!made[i]) return std::unexpected(text(made[i].error()));
      out.textures[i] = std::move(*made[i]);
      // Slot 0 is taken by the uniforms, so array i goes to binding i + 1. The texture is moved
      // into out first, and the entry then refers to the view held there.
      entries.push_back({static_cast<std::uint32_t>(i + 1), out.textures[i]->view});
    }
  } else {
    // The order matches the texture branch, since position alone decides the binding number.
    const std::array<std::pair<const char*, std::span<const std::byte>>, 4> arrays_bytes{{
        {"animation-sdf-curves-buffer", std::as_bytes(std::span(arrays.curves))},
        {"animation-sdf-paths-buffer", std::as_bytes(std::span(arrays.paths))},
        {"animation-sdf-frames-buffer", std::as_bytes(frames)},
        {"animation-sdf-grid-buffer", std::as_bytes(std::span(arrays.grid))},
    }};
    for (std::size_t i = 0; i < 4; ++i) {
      auto b = device.create_buffer_init(arrays_bytes[i].first, gpu::BufferUsage::Storage, arrays_bytes[i].second);
      if (!b) return std::unexpected(text(b.error()));
      out.buffers[i] = *b;
      entries.push_back({static_cast<std::uint32_t>(i + 1), gpu::BufferBinding{*b}});
    }
  }
  // The entries must match the binding types of the layout, which is why the branch above follows
  // the flag stored in gpu instead of checking the backend again.
  auto group = device.create_bind_group({"animation-sdf-bind-group", gpu.geometry_layout, entries});
  if (!group) return std::unexpected(text(group.error()));
  out.bind_group = *group;
  return out;
}

}  // namespace tarvel::plugin_animation::renderer_sdf
