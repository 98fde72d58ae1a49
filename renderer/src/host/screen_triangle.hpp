#pragma once
// The host's own screen-covering passes (the drag cache's blit, a repaint's clearing quad): one
// triangle over the whole target, drawn from three vertices of a vertex buffer that only the
// WebGL2-style backends read, with no blending.

#include <expected>
#include <string>

#include "tarvel/gpu/device.hpp"

namespace tarvel::renderer {

std::expected<gpu::RenderPipeline, gpu::Error> screen_triangle_pipeline(const gpu::Device& device, std::string label,
                                                                         const gpu::PipelineLayout& layout,
                                                                         const gpu::ShaderModule& shader,
                                                                         gpu::TextureFormat format,
                                                                         const gpu::DepthStencilState& depth_stencil);
// The three zero floats the triangle's vertex stage adds to its corners.
std::expected<gpu::Buffer, gpu::Error> screen_triangle_vertices(const gpu::Device& device, const std::string& label);

}  // namespace tarvel::renderer
