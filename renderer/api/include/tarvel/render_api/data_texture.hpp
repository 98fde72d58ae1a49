#pragma once
// Arrays of small records handed to shaders as 2D textures, one record per
// texel, for backends without storage buffers. Rows are always
// DATA_TEX_WIDTH texels wide, so record i lies at (i mod width, i div width).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "tarvel/gpu/device.hpp"

namespace tarvel::renderer {

inline constexpr std::uint32_t DATA_TEX_WIDTH = 2048;

struct DataTexture {
  gpu::Texture texture{};
  gpu::TextureView view{};
  std::uint32_t len{0}; // number of records stored
};

// ceil(max(n, 1) / DATA_TEX_WIDTH).
std::uint32_t data_texture_height(std::uint32_t records);

// `records` holds `count` records of the format's texel size, in order. The
// texels after the last record read as zero. Fails for formats without a fixed
// texel size and for arrays taller than the device allows.
std::expected<DataTexture, gpu::Error> create_data_texture(const gpu::Device& device, const gpu::Queue& queue,
                                                           const std::string& label, gpu::TextureFormat format,
                                                           std::span<const std::byte> records, std::uint32_t count);

std::expected<DataTexture, gpu::Error> create_data_texture_r32u(const gpu::Device& device, const gpu::Queue& queue,
                                                                const std::string& label,
                                                                std::span<const std::uint32_t> records);

std::expected<DataTexture, gpu::Error> create_data_texture_rg32f(const gpu::Device& device, const gpu::Queue& queue,
                                                                 const std::string& label,
                                                                 std::span<const std::array<float, 2>> records);

// GLSL helper that shaders reading data textures include:
//   const uint DATA_TEX_WIDTH = 2048u;
//   ivec2 data_coord(uint i);   // texelFetch(tex, data_coord(i), 0) reads record i
extern const char* const kDataTextureGlsl;

} // namespace tarvel::renderer
