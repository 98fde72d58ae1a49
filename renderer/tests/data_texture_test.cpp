/*
 * Checks how arrays of records are stored in a 2D texture of fixed width, by reading the texture
 * back and by sampling it in a shader. Records fill rows of 2048 texels from left to right, and
 * the rest of the last row is zero. The tests cover that layout for integers and float pairs, the
 * errors for an unsuitable format and for too many rows, and the GLSL lookup that turns a record
 * index into a texel position. Textures come back through the fixture's read().
 */
#include <numeric>

#include "headless_device.hpp"
#include "tarvel/render_api/data_texture.hpp"

namespace tarvel::renderer::testing {
namespace {

class DataTextureTest : public HeadlessTest {};

// The height is the count divided by 2048, rounded up, and at least 1. So 2048 records fit one
// row, 2049 need two, 4097 need three, and an empty array still gets one row of zeros.
TEST_F(DataTextureTest, LayoutIsFixedWidthZeroPaddedRows) {
  struct Case {
    std::uint32_t count;
    std::uint32_t height;
  };
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2048, 1}, Case{2049, 2}, Case{4097, 3}}) {
    SCOPED_TRACE(c.count);
    std::vector<std::uint32_t> records(c.count);
    // Numbering starts at 1 so that no record can be mistaken for the zero padding.
    std::iota(records.begin(), records.end(), 1u);
    auto data = create_data_texture_r32u(device, queue, "cells-tex", records);
    ASSERT_TRUE(data.has_value()) << data.error().to_string();
    // The record count is kept apart from the texture's size, which is rounded up to whole rows.
    EXPECT_EQ(data->len, c.count);
    EXPECT_EQ(data->texture.size(), (gpu::Extent3d{DATA_TEX_WIDTH, c.height, 1}));
    EXPECT_EQ(data->texture.format(), gpu::TextureFormat::R32Uint);
    EXPECT_EQ(data->texture.label(), "cells-tex");
    EXPECT_EQ(data->texture.usage(), gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst);
    const auto bytes = read(data->texture);
    // Four bytes a texel and no gaps between rows, so the texel index below equals the record
    // index.
    ASSERT_EQ(bytes.size(), std::size_t{4} * DATA_TEX_WIDTH * c.height);
    std::vector<std::uint32_t> texels(bytes.size() / 4);
    std::memcpy(texels.data(), bytes.data(), bytes.size());
    for (std::uint32_t i = 0; i < texels.size(); ++i) {
      // Record i holds i + 1, and texels past the count must be zero: for a count of 2049, texel
      // 2048 holds 2049 and texel 2049 holds 0.
      ASSERT_EQ(texels[i], i < c.count ? i + 1 : 0u) << "texel " << i;
    }
    if (c.count == 2049) {
      EXPECT_EQ(texels[DATA_TEX_WIDTH], 2049u); // record 2048 at (0, 1)
    }
  }
}

TEST_F(DataTextureTest, PairsAreFollowedByZeros) {
  const std::vector<std::array<float, 2>> records{{1.5f, -2.0f}, {3.0f, 4.25f}, {-0.5f, 8.0f}};
  auto data = create_data_texture_rg32f(device, queue, "curves-tex", records);
  ASSERT_TRUE(data.has_value()) << data.error().to_string();
  EXPECT_EQ(data->len, 3u);
  const auto bytes = read(data->texture);
  // Three pairs still take a full row of 2048 texels, each 8 bytes.
  ASSERT_EQ(bytes.size(), 2048u * 8u);
  EXPECT_EQ(std::memcmp(bytes.data(), records.data(), 24), 0);
  // The row is 2048 * 8 = 16384 bytes, of which the records take 3 * 8 = 24, leaving 16360 zero
  // bytes.
  EXPECT_EQ(std::count(bytes.begin() + 24, bytes.end(), 0), 16360);
}

TEST_F(DataTextureTest, RefusesFormatsWithoutFixedTexelSizeAndArraysTallerThanTheDevice) {
  // The refusal comes back as an error value, and an empty array is enough to get it because the
  // format alone rules the texture out.
  auto depth = create_data_texture(device, queue, "depth-tex", gpu::TextureFormat::Depth24PlusStencil8, {}, 0);
  ASSERT_FALSE(depth.has_value());
  EXPECT_EQ(depth.error().message, "data texture format must have a fixed block size");
  // One row more than the device's limit, without allocating the records.
  const std::uint32_t rows = device.limits().max_texture_dimension_2d + 1;
  // The smallest count that needs this many rows: all rows but one full, plus one record. With a
  // limit of 4096 that is 4096 * 2048 + 1 = 8388609.
  const std::uint32_t count = (rows - 1) * DATA_TEX_WIDTH + 1;
  std::vector<std::byte> none;
  auto tall = create_data_texture(device, queue, "tall-tex", gpu::TextureFormat::R32Uint, none, count);
  ASSERT_FALSE(tall.has_value());
  EXPECT_NE(tall.error().message.find("exceeds the device limit"), std::string::npos);
}

// Reads record i from the data texture and from a storage buffer holding the
// same records, and writes both into pixel (i, 0).
TEST_F(DataTextureTest, ShaderReadsThroughDataCoordMatchStorageBufferReads) {
  // One record more than a row holds, so the last lookup has to move to column 0 of the second
  // row.
  constexpr std::uint32_t kCount = 2049;
  std::vector<std::uint32_t> records(kCount);
  // The product wraps modulo 2^32, and because the multiplier is odd, no two of these records are
  // equal, so a read from the wrong texel shows up.
  for (std::uint32_t i = 0; i < kCount; ++i) records[i] = i * 2654435761u;
  auto data = create_data_texture_r32u(device, queue, "records-tex", records);
  ASSERT_TRUE(data.has_value()) << data.error().to_string();
  auto storage = device.create_buffer_init("records-buffer", gpu::BufferUsage::Storage, std::as_bytes(std::span(records)));
  ASSERT_TRUE(storage.has_value());

  auto layout = device.create_bind_group_layout(
      {.label = "records_layout",
       .entries = {{.binding = 0, .visibility = gpu::ShaderStage::Fragment, .type = gpu::BindingType::Texture},
                   {.binding = 1, .visibility = gpu::ShaderStage::Fragment, .type = gpu::BindingType::StorageBuffer}}});
  ASSERT_TRUE(layout.has_value()) << layout.error().to_string();
  auto group = device.create_bind_group(
      {.label = "records_group", .layout = *layout,
       .entries = {{0, data->view}, {1, gpu::BufferBinding{.buffer = *storage}}}});
  ASSERT_TRUE(group.has_value()) << group.error().to_string();
  // The library's GLSL goes first because the fragment shader calls its data_coord(). The three
  // vertices form one triangle larger than the target, so no vertex buffer is needed.
  // gl_FragCoord.x is a pixel centre, such as 5.5, which truncates to record 5.
  const std::string source = std::string(kDataTextureGlsl) + R"(
layout(binding = BINDING(0, 0)) uniform usampler2D records_tex;
layout(std430, binding = BINDING(0, 1)) readonly buffer Records { uint records[]; };
#ifdef TARVEL_VERTEX
void vs_main() {
  vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  gl_Position = vec4(corners[VERTEX_INDEX], 0.0, 1.0);
}
#endif
#ifdef TARVEL_FRAGMENT
layout(location = 0) out uvec4 out_value;
void fs_main() {
  uint i = uint(gl_FragCoord.x);
  out_value = uvec4(texelFetch(records_tex, data_coord(i), 0).r, records[i], i, 0u);
}
#endif
)";
  auto shader = device.create_shader_module({.label = "records_shader", .source = source});
  ASSERT_TRUE(shader.has_value()) << shader.error().to_string();
  auto pipeline = device.create_render_pipeline(
      {.label = "records_pipeline",
       .layout = *device.create_pipeline_layout({.label = "records_pipeline_layout", .bind_group_layouts = {*layout}}),
       .vertex = {*shader, "vs_main", {}},
       .fragment = gpu::FragmentState{*shader, "fs_main", {gpu::ColorTargetState{.format = gpu::TextureFormat::Rgba32Uint}}}});
  ASSERT_TRUE(pipeline.has_value()) << pipeline.error().to_string();
  // One pixel per record, in an integer format so that all 32 bits of a value arrive unchanged.
  auto target = device.create_texture({.label = "records_target", .size = {kCount, 1, 1},
                                       .format = gpu::TextureFormat::Rgba32Uint,
                                       .usage = gpu::TextureUsage::RenderAttachment});
  ASSERT_TRUE(target.has_value());
  auto encoder = device.create_command_encoder("records_encoder");
  {
    // The inner block ends the pass object before the encoder is finished.
    auto pass = encoder.begin_render_pass(
        {.label = "records_pass", .color_attachments = {gpu::RenderPassColorAttachment{.view = target->create_view()}}});
    pass.set_pipeline(*pipeline);
    pass.set_bind_group(0, *group);
    pass.draw(3);
  }
  ASSERT_TRUE(queue.submit(encoder.finish()).has_value());
  const auto bytes = read(*target);
  std::vector<std::uint32_t> texels(bytes.size() / 4);
  std::memcpy(texels.data(), bytes.data(), bytes.size());
  for (std::uint32_t i = 0; i < kCount; ++i) {
    // The third channel holds the index the shader used, which confirms that pixel i shows record
    // i before the two reads are compared.
    ASSERT_EQ(texels[i * 4 + 2], i);
    ASSERT_EQ(texels[i * 4 + 0], texels[i * 4 + 1]) << "record " << i;
    // Comparing with the source as well catches the case where both reads agree on a wrong value.
    ASSERT_EQ(texels[i * 4 + 0], records[i]) << "record " << i;
  }
}

} // namespace
} // namespace tarvel::renderer::testing
