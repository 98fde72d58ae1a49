#pragma once
// The GPU side of the animation renderer: the pipeline and its layouts, the instance buffer,
// and one composition's uniform, geometry arrays and bind group.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "tarvel/gpu/device.hpp"
#include "tarvel/plugins/animation/renderer_sdf/composition_bake.hpp"
#include "tarvel/render_api/backend.hpp"
#include "tarvel/render_api/data_texture.hpp"

namespace tarvel::plugin_animation::renderer_sdf {

// Mirrors the shader's `Uniforms`, 32 bytes.
struct SdfUniforms {
  float aa_width = 1.0f;
  float pad0 = 0.0f;
  std::array<float, 2> composition_size{};
  std::array<float, 4> pad{};
};
static_assert(sizeof(SdfUniforms) == 32);

// One element's quad, 32 bytes, vertex buffer slot 1.
struct SdfAnimationInstance {
  std::array<float, 2> offset{};
  std::array<float, 2> size{};
  std::uint32_t frame_index = 0;
  float rotation = 0.0f;
  std::array<std::uint32_t, 2> spare{};
  friend bool operator==(const SdfAnimationInstance&, const SdfAnimationInstance&) = default;
};
static_assert(sizeof(SdfAnimationInstance) == 32);

struct AnimationGpu {
  gpu::RenderPipeline pipeline;
  gpu::BindGroupLayout geometry_layout;
  gpu::Buffer compat_vertex_buffer;
  gpu::Buffer instance_buffer;
  std::uint64_t instance_capacity = 64;
  std::uint32_t instance_count = 0;
  bool use_data_textures = false;
  // The same instances drawn from frames drawn on the CPU: one texture and sampler a quad.
  gpu::RenderPipeline picture_pipeline;
  gpu::BindGroupLayout picture_layout;
  gpu::Sampler picture_sampler;
  // For a picture shown unturned at its own size: a texel a pixel, fetched without filtering.
  gpu::Sampler picture_sampler_nearest;
};

struct CompositionGpu {
  gpu::Buffer uniform_buffer;
  std::array<std::optional<gpu::Buffer>, 4> buffers;              // storage transport
  std::array<std::optional<renderer::DataTexture>, 4> textures;  // data-texture transport
  gpu::BindGroup bind_group;
  std::int32_t frame_count = 0;
  float width = 0.0f;
  float height = 0.0f;
};

std::expected<AnimationGpu, std::string> make_animation_gpu(const renderer::RenderTarget& target,
                                                            const gpu::BindGroupLayout& camera_layout);

// The arrays of every data-texture row the device allows, both transports alike.
CompositionLimits composition_limits(const gpu::Device& device);

std::expected<CompositionGpu, std::string> upload_composition(const BakedArrays& arrays, std::int32_t frame_count,
                                                              float width, float height, const AnimationGpu& gpu,
                                                              const gpu::Device& device, const gpu::Queue& queue);

}  // namespace tarvel::plugin_animation::renderer_sdf
