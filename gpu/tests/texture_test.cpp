// Mip levels written from the CPU, views of single levels, padded rows, copies between textures.

#include "gpu_fixture.hpp"

namespace tarvel::gpu::testing {
namespace {

// Known texels are written, rendered or copied on the device, then read back and compared as exact
// bytes. What a view and sampler yield can't be read directly, so the helper draws it into a small
// target and returns one pixel. Encoders only record: results are read after the submit, and a
// refused copy is reported by the submit, not by the recording call. Several expectations rest on
// texels that nothing has written reading as zero.
class TextureTest : public GpuTest {
protected:
  // Draws a full-target triangle that samples `view` at its centre with
  // explicit level `lod` through `sampler`, into a 2 × 2 Rgba8Unorm target.
  Rgba8 sample(const TextureView& view, const Sampler& sampler, float lod) {
    // The texture entry names binding 1 as its sampler, which is how the shader can declare one
    // combined sampler2D at binding 0 and no sampler of its own. The bind group below must still
    // supply all three bindings.
    auto layout = device.create_bind_group_layout(
        {.label = "mip_layout",
         .entries = {{.binding = 0, .visibility = ShaderStage::Fragment, .type = BindingType::Texture, .sampler_binding = 1},
                     {.binding = 1, .visibility = ShaderStage::Fragment, .type = BindingType::Sampler},
                     {.binding = 2, .visibility = ShaderStage::Fragment, .type = BindingType::UniformBuffer}}});
    EXPECT_TRUE(layout.has_value()) << layout.error().to_string();
    // The shader reads only the first float; the zeros fill the buffer to 16 bytes, the vec4 unit
    // of std140.
    const std::vector<float> params{lod, 0, 0, 0};
    auto uniform = buffer(BufferUsage::Uniform, bytes_of(params));
    auto group = device.create_bind_group({.label = "mip_group", .layout = *layout,
                                           .entries = {{0, view}, {1, sampler}, {2, BufferBinding{.buffer = uniform}}}});
    EXPECT_TRUE(group.has_value()) << group.error().to_string();
    // The corners come from the vertex index, so no vertex buffer is bound. Reaching to 3 on both
    // axes makes one triangle cover the whole clip square. Each fragment samples the same point,
    // so any pixel of the target carries the answer.
    auto shader = module(R"(
layout(binding = BINDING(0, 0)) uniform sampler2D image;
layout(std140, binding = BINDING(0, 2)) uniform Params { float lod; } params;
#ifdef TARVEL_VERTEX
void vs_main() {
  vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  gl_Position = vec4(corners[VERTEX_INDEX], 0.0, 1.0);
}
#endif
#ifdef TARVEL_FRAGMENT
layout(location = 0) out vec4 out_color;
void fs_main() { out_color = textureLod(image, vec2(0.5), params.lod); }
#endif
)");
    auto pipeline = device.create_render_pipeline(
        {.label = "mip_pipeline",
         .layout = *device.create_pipeline_layout({.label = "mip_pipeline_layout", .bind_group_layouts = {*layout}}),
         .vertex = {shader, "vs_main", {}},
         .fragment = FragmentState{shader, "fs_main", {ColorTargetState{.format = TextureFormat::Rgba8Unorm}}}});
    EXPECT_TRUE(pipeline.has_value()) << pipeline.error().to_string();
    auto out = target(2, 2);
    auto encoder = device.create_command_encoder("mip_encoder");
    {
      auto pass = encoder.begin_render_pass(
          {.label = "mip_pass", .color_attachments = {RenderPassColorAttachment{.view = out.create_view()}}});
      pass.set_pipeline(*pipeline);
      pass.set_bind_group(0, *group);
      pass.draw(3);
    }
    submit(encoder);
    return pixel(read(out), 2, 0, 0);
  }
};

TEST_F(TextureTest, MipLevelsAreWrittenSampledAndViewedOneByOne) {
  auto texture = device.create_texture({.label = "mips", .size = {4, 4, 1}, .mip_level_count = 3,
                                        .format = TextureFormat::Rgba8Unorm,
                                        .usage = TextureUsage::TextureBinding | TextureUsage::CopyDst});
  ASSERT_TRUE(texture.has_value()) << texture.error().to_string();
  const std::array<Rgba8, 3> colours{Rgba8{255, 0, 0, 255}, Rgba8{0, 255, 0, 255}, Rgba8{0, 0, 255, 255}};
  for (std::uint32_t level = 0; level < 3; ++level) {
    // The sides are 4, 2 and 1, so the rows are 16, 8 and 4 bytes long. One solid colour per level
    // means a sampled colour names the level it came from.
    const std::uint32_t side = 4u >> level;
    std::vector<Rgba8> texels(side * side, colours[level]);
    ASSERT_TRUE(queue.write_texture({*texture, level}, std::as_bytes(std::span(texels)), {0, side * 4, side},
                                    {side, side, 1}).has_value());
  }
  auto nearest_mips = *device.create_sampler({.label = "mip_sampler"});
  struct Case {
    const char* name;
    TextureViewDescriptor view;
    float lod;
    Rgba8 expected;
  };
  // The level of detail counts from the view's base: a view from level 1 sampled at 1.0 reads
  // level 2 of the texture, blue. Leaving out the level count keeps the remaining levels in the
  // view.
  const Case cases[] = {
      {"whole texture, level 0", {}, 0.0f, colours[0]},
      {"whole texture, level 2", {}, 2.0f, colours[2]},
      {"view of level 1 alone", {.base_mip_level = 1, .mip_level_count = 1}, 0.0f, colours[1]},
      {"view from level 1, its second level", {.base_mip_level = 1}, 1.0f, colours[2]},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sample(texture->create_view(c.view), nearest_mips, c.lod), c.expected);
  }
}

TEST_F(TextureTest, PaddedRowsSkipTheirPaddingAndOriginsOffsetTheWrite) {
  auto texture = target(3, 2, TextureFormat::R8Unorm);
  // Rows of 3 texels padded to 8 bytes, written at x = 0; then one texel at (2, 1).
  const std::vector<std::uint8_t> rows{1, 2, 3, 99, 99, 99, 99, 99, 4, 5, 6, 99, 99, 99, 99, 99};
  // Row 1 starts at byte 8, so the bytes 4, 5, 6 land there. A write that ignored the row stride
  // would put 99 into the texture.
  ASSERT_TRUE(queue.write_texture({texture}, std::as_bytes(std::span(rows)), {0, 8, 2}, {3, 2, 1}).has_value());
  const std::vector<std::uint8_t> one{7};
  // Level 0, x = 2, y = 1: this replaces the 6 written before with 7 and must leave the other five
  // texels alone. A single row needs no stride, so the data layout stays at its defaults.
  ASSERT_TRUE(queue.write_texture({texture, 0, 2, 1}, std::as_bytes(std::span(one)), {}, {1, 1, 1}).has_value());
  EXPECT_EQ(read(texture), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 7}));
}

TEST_F(TextureTest, RenderingIntoALevelViewLeavesTheOthers) {
  auto texture = device.create_texture({.label = "levels", .size = {4, 4, 1}, .mip_level_count = 2,
                                        .format = TextureFormat::Rgba8Unorm,
                                        .usage = TextureUsage::RenderAttachment | TextureUsage::CopyDst});
  ASSERT_TRUE(texture.has_value());
  auto encoder = device.create_command_encoder("level_encoder");
  // The texture has two levels, so a view from level 1 covers exactly one, 2 × 2 texels in size.
  // The clear is the only write; level 0 must still read as zero afterwards.
  encoder
      .begin_render_pass({.label = "level_pass",
                          .color_attachments = {RenderPassColorAttachment{
                              .view = texture->create_view({.base_mip_level = 1}), .clear_value = {0, 1, 0, 1}}}})
      .end();
  submit(encoder);
  auto level1 = queue.read_texture(*texture, 1);
  auto level0 = queue.read_texture(*texture, 0);
  ASSERT_TRUE(level1.has_value() && level0.has_value());
  EXPECT_EQ(pixel(*level1, 2, 1, 1), (Rgba8{0, 255, 0, 255}));
  EXPECT_EQ(pixel(*level0, 4, 0, 0), (Rgba8{0, 0, 0, 0}));
}

TEST_F(TextureTest, CopiesMoveTheBytesOfARegionUnconverted) {
  // A 4 × 2 sRGB source with a distinct byte pattern per texel.
  auto source = device.create_texture({.label = "copy_source", .size = {4, 2, 1},
                                       .format = TextureFormat::Rgba8UnormSrgb,
                                       .usage = TextureUsage::CopySrc | TextureUsage::CopyDst});
  ASSERT_TRUE(source.has_value());
  std::vector<std::uint8_t> bytes(4 * 2 * 4);
  // The 32 values run from 3 to 220 without wrapping, so no two are equal and a misplaced or
  // converted byte shows.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  ASSERT_TRUE(queue.write_texture({*source}, std::as_bytes(std::span(bytes)), {0, 16, 2}, {4, 2, 1}).has_value());
  struct Case {
    const char* name;
    TextureFormat format;  // of the destination, 4 × 3
    ImageCopyTexture from;
    std::uint32_t to_x, to_y;
    Extent3d size;
  };
  const Case cases[] = {
      {"whole source, same format", TextureFormat::Rgba8UnormSrgb, {*source}, 0, 0, {4, 2, 1}},
      {"sRGB into unorm keeps the bytes", TextureFormat::Rgba8Unorm, {*source}, 0, 0, {4, 2, 1}},
      {"a region to an offset", TextureFormat::Rgba8Unorm, {*source, 0, 1, 1}, 2, 2, {2, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One row taller than the source, so even a whole-source copy leaves a row that must stay
    // zero.
    auto destination = device.create_texture({.label = "copy_destination", .size = {4, 3, 1}, .format = c.format,
                                              .usage = TextureUsage::CopyDst | TextureUsage::RenderAttachment});
    ASSERT_TRUE(destination.has_value());
    auto encoder = device.create_command_encoder("copy_encoder");
    encoder.copy_texture_to_texture(c.from, {*destination, 0, c.to_x, c.to_y}, c.size);
    submit(encoder);
    const auto got = read(*destination);
    for (std::uint32_t y = 0; y < 3; ++y) {
      for (std::uint32_t x = 0; x < 4; ++x) {
        // Maps each destination texel back to its source. In the last case, (3, 2) lies in the
        // copied region and comes from source (3 - 2 + 1, 2 - 2 + 1) = (2, 1), bytes 171, 178,
        // 185, 192; (1, 2) lies left of the region and must be zero.
        const bool copied = x >= c.to_x && x < c.to_x + c.size.width && y >= c.to_y && y < c.to_y + c.size.height;
        const Rgba8 want = copied ? pixel(bytes, 4, x - c.to_x + c.from.origin_x, y - c.to_y + c.from.origin_y)
                                  : Rgba8{0, 0, 0, 0};
        EXPECT_EQ(pixel(got, 4, x, y), want) << x << ", " << y;
      }
    }
  }
}

TEST_F(TextureTest, CopiesThatWebGpuRefusesFailTheSubmit) {
  auto colour = [&](const char* label, TextureUsage usage, TextureFormat format = TextureFormat::Rgba8Unorm) {
    return *device.create_texture({.label = label, .size = {4, 4, 1}, .format = format, .usage = usage});
  };
  const auto both = TextureUsage::CopySrc | TextureUsage::CopyDst;
  const Texture a = colour("a", both), b = colour("b", both);
  const Texture no_src = colour("no_src", TextureUsage::CopyDst), no_dst = colour("no_dst", TextureUsage::CopySrc);
  const Texture other = colour("other", both, TextureFormat::R32Uint);
  const Texture depth = *device.create_texture({.label = "depth", .size = {4, 4, 1},
                                                .format = TextureFormat::Depth24PlusStencil8,
                                                .usage = both | TextureUsage::RenderAttachment});
  struct Case {
    const char* name;
    ImageCopyTexture from, to;
    Extent3d size;
    const char* message;
  };
  // The expected message fragment ties each refusal to its own rule. R32Uint has the same 4-byte
  // texels as Rgba8Unorm, so equal size is not enough. The region case starts at x = 1 and ends at
  // 5, past the width of 4. The missing level is asked for with a 1 × 1 region, so size isn't the
  // cause. The last case copies (0, 0) to (2, 2): even without overlap, one level can't be both
  // source and destination.
  const Case cases[] = {
      {"source without copy-source", {no_src}, {b}, {4, 4, 1}, "copy-source usage"},
      {"destination without copy-destination", {a}, {no_dst}, {4, 4, 1}, "copy-destination usage"},
      {"formats differ beyond sRGB", {a}, {other}, {4, 4, 1}, "the formats differ"},
      {"depth-stencil", {depth}, {b}, {4, 4, 1}, "depth-stencil"},
      {"region leaves the source", {a, 0, 1, 0}, {b}, {4, 4, 1}, "leaves texture \"a\""},
      {"missing level", {a}, {b, 1}, {1, 1, 1}, "mip level 1"},
      {"one level onto itself", {a}, {a, 0, 2, 2}, {1, 1, 1}, "within one level"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new encoder for each case keeps one refused copy from failing the next submit.
    auto encoder = device.create_command_encoder("copy_encoder");
    encoder.copy_texture_to_texture(c.from, c.to, c.size);
    const auto result = queue.submit(encoder.finish());
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().message.find(c.message), std::string::npos) << result.error().to_string();
  }
  // Inside a pass the copy is refused too, as the copy of buffers is.
  auto encoder = device.create_command_encoder("copy_encoder");
  auto target_texture = target(4, 4);
  // No inner scope here: the pass has to be open while the copy is recorded. The copy itself is
  // valid, the same size and format with both usages present, so only its position can be refused.
  auto pass = encoder.begin_render_pass(
      {.label = "open_pass", .color_attachments = {RenderPassColorAttachment{.view = target_texture.create_view()}}});
  encoder.copy_texture_to_texture({a}, {b}, {4, 4, 1});
  // Ended before finish, so that an open pass isn't a second reason for the submit to fail.
  pass.end();
  const auto result = queue.submit(encoder.finish());
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("inside a render pass"), std::string::npos);
}

} // namespace
} // namespace tarvel::gpu::testing
