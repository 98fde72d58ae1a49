/*
 * Packs an array of records into a 2D texture of fixed width, and supplies the GLSL function that
 * finds a record again. The typed variants pass their records as bytes to create_data_texture,
 * which checks the format, sizes the texture, pads the last row with zeros and uploads everything
 * in one write. Errors are returned to the caller, and a texture is handed out only after its
 * upload was accepted.
 */
#include "tarvel/render_api/data_texture.hpp"

#include <algorithm>
#include <vector>

namespace tarvel::renderer {

// The width is repeated here as a literal and must change together with the C++ constant, or
// shaders read the wrong texels. Record 5000 lies at (904, 2), as 5000 = 2 * 2048 + 904.
const char* const kDataTextureGlsl = R"(
const uint DATA_TEX_WIDTH = 2048u;
ivec2 data_coord(uint i) {
  return ivec2(int(i % DATA_TEX_WIDTH), int(i / DATA_TEX_WIDTH));
}
)";

std::uint32_t data_texture_height(std::uint32_t records) {
  // Widened to 64 bits because adding 2047 could overflow 32. Counts 0 and 2048 give one row, 2049
  // gives two.
  const std::uint64_t n = std::max<std::uint32_t>(records, 1);
  return static_cast<std::uint32_t>((n + DATA_TEX_WIDTH - 1) / DATA_TEX_WIDTH);
}

std::expected<DataTexture, gpu::Error> create_data_texture(const gpu::Device& device, const gpu::Queue& queue,
                                                           const std::string& label, gpu::TextureFormat format,
                                                           std::span<const std::byte> records, std::uint32_t count) {
  const std::uint32_t texel = gpu::texel_size(format);
  if (texel == 0) {
    return std::unexpected(
        gpu::Error{gpu::ErrorKind::Validation, label, "data texture format must have a fixed block size", {}});
  }
  const std::uint32_t height = data_texture_height(count);
  auto texture = device.create_texture(gpu::TextureDescriptor{
      label, {DATA_TEX_WIDTH, height, 1}, 1, 1, format,
      gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst, {}});
  if (!texture) return std::unexpected(texture.error());
  if (records.size() < std::size_t{count} * texel) {
    return std::unexpected(gpu::Error{gpu::ErrorKind::Validation, label, "fewer record bytes than records", {}});
  }
  // Zero padding up to the last full row.
  std::vector<std::byte> image(std::size_t{texel} * DATA_TEX_WIDTH * height);
  // Copies just `count` records; bytes beyond them in the span are ignored.
  std::copy_n(records.begin(), std::size_t{count} * texel, image.begin());
  auto written = queue.write_texture(gpu::ImageCopyTexture{*texture, 0, 0, 0}, image,
                                     gpu::ImageDataLayout{0, texel * DATA_TEX_WIDTH, height},
                                     gpu::Extent3d{DATA_TEX_WIDTH, height, 1});
  if (!written) return std::unexpected(written.error());
  // len is the record count, not the capacity: an empty array still gets a texture one row high,
  // with len 0.
  return DataTexture{*texture, texture->create_view(), count};
}

std::expected<DataTexture, gpu::Error> create_data_texture_r32u(const gpu::Device& device, const gpu::Queue& queue,
                                                                const std::string& label,
                                                                std::span<const std::uint32_t> records) {
  return create_data_texture(device, queue, label, gpu::TextureFormat::R32Uint, std::as_bytes(records),
                             static_cast<std::uint32_t>(records.size()));
}

std::expected<DataTexture, gpu::Error> create_data_texture_rg32f(const gpu::Device& device, const gpu::Queue& queue,
                                                                 const std::string& label,
                                                                 std::span<const std::array<float, 2>> records) {
  // A pair of floats takes 8 bytes, the texel size of Rg32Float, so the array can be passed as
  // bytes without repacking.
  return create_data_texture(device, queue, label, gpu::TextureFormat::Rg32Float, std::as_bytes(records),
                             static_cast<std::uint32_t>(records.size()));
}

} // namespace tarvel::renderer
