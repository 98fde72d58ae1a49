#include "stroke_gpu.hpp"

#include <array>
#include <span>

#include "stroke_program.hpp"
#include "tarvel/gpu/device.hpp"
#include "tarvel/render_api/data_texture.hpp"
#include "tarvel/utils/log.hpp"

namespace tarvel::plugin_svg {
namespace {

constexpr std::string_view kStrokeLogTarget = "tarvel_plugin_svg::renderers::stroke";

template <class T>
std::span<const std::byte> bytes_of_vector(const std::vector<T>& v) {
  return std::as_bytes(std::span(v));
}

std::vector<gpu::VertexBufferLayout> stroke_vertex_layouts() {
  using F = gpu::VertexFormat;
  return {{8, gpu::VertexStepMode::Vertex, {{F::Float32x2, 0, 0}}},
          {40,
           gpu::VertexStepMode::Instance,
           {{F::Float32x2, 0, 1}, {F::Float32x2, 8, 2}, {F::Uint32, 16, 3}, {F::Float32, 20, 4}, {F::Float32x4, 24, 5}}}};
}

template <class T>
bool keep(std::expected<T, gpu::Error> made, std::optional<T>& into) {
  if (!made) {
    utils::log(utils::LogLevel::Error, kStrokeLogTarget, made.error().to_string());
    return false;
  }
  into = std::move(*made);
  return true;
}

}  // namespace

void create_stroke_pipeline(const renderer::RenderTarget& target, const gpu::BindGroupLayout& camera_layout,
                            StrokeRenderer& r) {
  const gpu::Device& device = target.device;
  using gpu::BindingType;
  using gpu::ShaderStage;
  const BindingType geometry = r.data_textures ? BindingType::Texture : BindingType::StorageBuffer;
  if (!keep(device.create_bind_group_layout({"svg-stroke-bind-group-layout",
                                             {{0, ShaderStage::Fragment, BindingType::UniformBuffer},
                                              {1, ShaderStage::Fragment, geometry},
                                              {2, ShaderStage::Fragment, geometry},
                                              {3, ShaderStage::Fragment, geometry},
                                              {4, ShaderStage::Fragment, geometry},
                                              {5, ShaderStage::Fragment, geometry}}}),
            r.layout))
    return;
  const std::array<float, 4> uniforms{1.0f, 0.0f, 0.0f, 0.0f};
  if (!keep(device.create_buffer_init("svg-stroke-uniform-buffer", gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst,
                                      std::as_bytes(std::span(uniforms))),
            r.uniforms))
    return;
  const std::array<float, 12> quad{0, 0, 1, 0, 1, 1, 0, 0, 1, 1, 0, 1};
  if (!keep(device.create_buffer_init("svg-stroke-quad-vertex-buffer", gpu::BufferUsage::Vertex,
                                      std::as_bytes(std::span(quad))),
            r.quad))
    return;
  const std::string source = stroke_shader_source(r.data_textures);
  std::optional<gpu::ShaderModule> vertex, fragment;
  if (!keep(device.create_shader_module({"svg-stroke-vertex-shader", source}), vertex)) return;
  if (!keep(device.create_shader_module({"svg-stroke-fragment-shader", source}), fragment)) return;
  std::optional<gpu::PipelineLayout> layout;
  if (!keep(device.create_pipeline_layout({"svg-stroke-pipeline-layout", {camera_layout, *r.layout}}), layout)) return;
  gpu::RenderPipelineDescriptor d;
  d.label = "svg-stroke-pipeline";
  d.layout = *layout;
  d.vertex = {*vertex, "vs_main", stroke_vertex_layouts()};
  d.primitive = {gpu::PrimitiveTopology::TriangleList, gpu::FrontFace::Ccw, gpu::CullMode::None};
  gpu::DepthStencilState depth;
  depth.stencil_read_mask = 0;
  depth.stencil_write_mask = 0;
  d.depth_stencil = depth;
  d.sample_count = target.sample_count;
  d.fragment = gpu::FragmentState{*fragment, "fs_main",
                                  {gpu::ColorTargetState{target.config.format, gpu::BlendState::premultiplied_alpha(),
                                                         gpu::ColorWrites::All}}};
  (void)keep(device.create_render_pipeline(d), r.pipeline);
}

bool upload_stroke_atlas(const gpu::Device& device, const gpu::Queue& queue, const StrokeRenderer& r,
                         StrokeAtlasGpu& atlas) {
  if (!r.pipeline || !r.layout || !r.uniforms) return false;
  const StrokeGeometry& g = atlas.geometry;
  // The grid starts as one empty header; no glyph's record points into it (_pad1 stays 0).
  const std::vector<std::uint32_t> grid(kGridHeaderWords, 0u);
  const std::span<const std::byte> data[] = {bytes_of_vector(g.points), bytes_of_vector(g.paths),
                                             bytes_of_vector(g.glyphs), bytes_of_vector(grid),
                                             bytes_of_vector(g.gradients)};
  std::vector<gpu::BindGroupEntry> entries{{0, gpu::BufferBinding{*r.uniforms, 0, std::nullopt}}};
  std::vector<gpu::Buffer> buffers;
  std::vector<gpu::Texture> textures;
  if (r.data_textures) {
    // A path is three texels; the other records one each.
    const struct {
      const char* label;
      gpu::TextureFormat format;
      std::uint32_t count;
    } kinds[] = {
        {"svg-stroke-curves-tex", gpu::TextureFormat::Rg32Float, std::uint32_t(g.points.size() / 2)},
        {"svg-stroke-paths-tex", gpu::TextureFormat::Rgba32Uint, std::uint32_t(3 * g.paths.size())},
        {"svg-stroke-glyphs-tex", gpu::TextureFormat::Rgba32Sint, std::uint32_t(g.glyphs.size())},
        {"svg-stroke-grid-tex", gpu::TextureFormat::R32Uint, std::uint32_t(grid.size())},
        {"svg-stroke-gradients-tex", gpu::TextureFormat::Rgba32Float, std::uint32_t(g.gradients.size())},
    };
    for (std::uint32_t i = 0; i < std::size(kinds); ++i) {
      auto t = renderer::create_data_texture(device, queue, kinds[i].label, kinds[i].format, data[i], kinds[i].count);
      if (!t) {
        utils::log(utils::LogLevel::Error, kStrokeLogTarget, t.error().to_string());
        return false;
      }
      entries.push_back({i + 1, t->view});
      textures.push_back(std::move(t->texture));
    }
  } else {
    const char* labels[] = {"svg-stroke-curves-buffer", "svg-stroke-paths-buffer", "svg-stroke-glyphs-buffer",
                            "svg-stroke-grid-buffer", "svg-stroke-gradients-buffer"};
    for (std::size_t i = 0; i < std::size(data); ++i) {
      std::optional<gpu::Buffer> b;
      if (!keep(device.create_buffer_init(labels[i], gpu::BufferUsage::Storage, data[i]), b)) return false;
      buffers.push_back(std::move(*b));
    }
    for (std::uint32_t i = 0; i < buffers.size(); ++i)
      entries.push_back({i + 1, gpu::BufferBinding{buffers[i], 0, std::nullopt}});
  }
  std::optional<gpu::BindGroup> group;
  if (!keep(device.create_bind_group({"svg-stroke-bind-group", *r.layout, std::move(entries)}), group)) return false;
  std::optional<gpu::Buffer> instances;
  if (!keep(device.create_buffer({"svg-stroke-instance-buffer", 256u * sizeof(StrokeIconInstance),
                                  gpu::BufferUsage::Vertex | gpu::BufferUsage::CopyDst}),
            instances))
    return false;
  atlas.buffers = std::move(buffers);
  atlas.textures = std::move(textures);
  atlas.bind_group = std::move(group);
  atlas.instance_buffer = std::move(instances);
  atlas.capacity = 256;
  return true;
}

}  // namespace tarvel::plugin_svg
