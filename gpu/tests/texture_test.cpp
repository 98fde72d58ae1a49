// Mip levels written from the CPU, views of single levels, padded rows.

#include "gpu_fixture.hpp"

namespace tarvel::gpu::testing {
namespace {

class TextureTest : public GpuTest {
protected:
  // Draws a full-target triangle that samples `view` at its centre with
  // explicit level `lod` through `sampler`, into a 2 × 2 Rgba8Unorm target.
  Rgba8 sample(const TextureView& view, const Sampler& sampler, float lod) {
    auto layout = device.create_bind_group_layout(
        {.label = "mip_layout",
         .entries = {{.binding = 0, .visibility = ShaderStage::Fragment, .type = BindingType::Texture, .sampler_binding = 1},
                     {.binding = 1, .visibility = ShaderStage::Fragment, .type = BindingType::Sampler},
                     {.binding = 2, .visibility = ShaderStage::Fragment, .type = BindingType::UniformBuffer}}});
    EXPECT_TRUE(layout.has_value()) << layout.error().to_string();
    const std::vector<float> params{lod, 0, 0, 0};
    auto uniform = buffer(BufferUsage::Uniform, bytes_of(params));
    auto group = device.create_bind_group({.label = "mip_group", .layout = *layout,
                                           .entries = {{0, view}, {1, sampler}, {2, BufferBinding{.buffer = uniform}}}});
    EXPECT_TRUE(group.has_value()) << group.error().to_string();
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
  ASSERT_TRUE(queue.write_texture({texture}, std::as_bytes(std::span(rows)), {0, 8, 2}, {3, 2, 1}).has_value());
  const std::vector<std::uint8_t> one{7};
  ASSERT_TRUE(queue.write_texture({texture, 0, 2, 1}, std::as_bytes(std::span(one)), {}, {1, 1, 1}).has_value());
  EXPECT_EQ(read(texture), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 7}));
}

TEST_F(TextureTest, RenderingIntoALevelViewLeavesTheOthers) {
  auto texture = device.create_texture({.label = "levels", .size = {4, 4, 1}, .mip_level_count = 2,
                                        .format = TextureFormat::Rgba8Unorm,
                                        .usage = TextureUsage::RenderAttachment | TextureUsage::CopyDst});
  ASSERT_TRUE(texture.has_value());
  auto encoder = device.create_command_encoder("level_encoder");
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

} // namespace
} // namespace tarvel::gpu::testing
