/*
 * Builds the pipeline and the vertex buffer for passes that cover their target with a single
 * triangle. The two belong together, since the pipeline's one vertex slot describes exactly the
 * layout of that buffer.
 */
#include "screen_triangle.hpp"

#include <array>
#include <span>

namespace tarvel::renderer {

std::expected<gpu::RenderPipeline, gpu::Error> screen_triangle_pipeline(const gpu::Device& device, std::string label,
                                                                         const gpu::PipelineLayout& layout,
                                                                         const gpu::ShaderModule& shader,
                                                                         gpu::TextureFormat format,
                                                                         const gpu::DepthStencilState& depth_stencil) {
  // The stride of 4 bytes and the single Float32 at offset 0, location 0 match the buffer of zeros
  // below, and the shader module must hold both vs_main and fs_main.
  return device.create_render_pipeline(
      {.label = std::move(label),
       .layout = layout,
       .vertex = {shader, "vs_main", {{4, gpu::VertexStepMode::Vertex, {{gpu::VertexFormat::Float32, 0, 0}}}}},
       .primitive = {},
       .depth_stencil = depth_stencil,
       .sample_count = 1,
       .fragment = gpu::FragmentState{shader, "fs_main", {gpu::ColorTargetState{.format = format}}}});
}

std::expected<gpu::Buffer, gpu::Error> screen_triangle_vertices(const gpu::Device& device, const std::string& label) {
  const std::array<float, 3> zeros{0.0f, 0.0f, 0.0f};
  return device.create_buffer_init(label, gpu::BufferUsage::Vertex, std::as_bytes(std::span(zeros)));
}

}  // namespace tarvel::renderer
