// Bad input gives error values that name the object and carry GL's log.

#include <limits>

#include "gpu_fixture.hpp"
#include "tarvel/gpu/shader_source.hpp"

namespace tarvel::gpu::testing {
namespace {

class ErrorTest : public GpuTest {};

// Runs each broken source to the step where it should fail, either module or pipeline creation,
// and checks the error's kind, label and log there.
TEST_F(ErrorTest, BrokenShadersAndPipelinesReportLabelAndLog) {
  // This stage is valid by itself and appears in each case. It writes shade as a vec4.
  const std::string vertex = R"(
#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 position;
layout(location = 0) out vec4 shade;
void vs_main() { gl_Position = vec4(position, 0.0, 1.0); shade = vec4(1.0); }
#endif
)";
  // Reads shade as a vec3 at the same location. Either stage compiles alone, so the mismatch only
  // shows when the two are linked.
  const std::string fragment_vec3 = R"(
#ifdef TARVEL_FRAGMENT
layout(location = 0) in vec3 shade;
layout(location = 0) out vec4 out_color;
void fs_main() { out_color = vec4(shade, 1.0); }
#endif
)";
  struct Case {
    const char* name;
    std::string source;
    const char* vertex_entry;
    // Null builds the pipeline without a fragment stage.
    const char* fragment_entry;
    // True when create_shader_module() itself must fail; otherwise the module must succeed and the
    // pipeline must fail.
    bool module_fails;
    ErrorKind kind;
    const char* label;
  };
  // The second source is valid GLSL that merely lacks vs_nowhere. Its module is therefore
  // accepted, and the error comes from the pipeline, under the pipeline's label but still as
  // ShaderCompile.
  const Case cases[] = {
      {"syntax error", vertex + "\n#ifdef TARVEL_FRAGMENT\nvoid fs_main() { this is not glsl; }\n#endif\n", "vs_main",
       "fs_main", true, ErrorKind::ShaderCompile, "broken_module"},
      {"missing entry point", vertex, "vs_nowhere", nullptr, false, ErrorKind::ShaderCompile, "broken_pipeline"},
      {"stages disagree on an interface type", vertex + fragment_vec3, "vs_main", "fs_main", false,
       ErrorKind::PipelineLink, "broken_pipeline"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto shader = device.create_shader_module({.label = "broken_module", .source = c.source});
    if (c.module_fails) {
      // An ASSERT, because the lines below read error(), which must not be called on a result that
      // holds a value.
      ASSERT_FALSE(shader.has_value());
      EXPECT_EQ(shader.error().kind, c.kind);
      EXPECT_EQ(shader.error().label, c.label);
      EXPECT_FALSE(shader.error().log.empty());
      continue;
    }
    ASSERT_TRUE(shader.has_value()) << shader.error().to_string();
    RenderPipelineDescriptor descriptor{.label = "broken_pipeline",
                                        .vertex = {*shader, c.vertex_entry, {kPositionLayout}}};
    if (c.fragment_entry != nullptr) {
      descriptor.fragment = FragmentState{*shader, c.fragment_entry, {ColorTargetState{.format = TextureFormat::Rgba8Unorm}}};
    }
    auto pipeline = device.create_render_pipeline(descriptor);
    ASSERT_FALSE(pipeline.has_value());
    EXPECT_EQ(pipeline.error().kind, c.kind);
    EXPECT_EQ(pipeline.error().label, c.label);
    EXPECT_FALSE(pipeline.error().log.empty());
    // The printed text must name the object too, for callers that only log the message.
    EXPECT_NE(pipeline.error().to_string().find(c.label), std::string::npos);
  }
}

// Tests sizes on both sides of a limit, so that a check that is off by one fails in one direction
// or the other.
TEST_F(ErrorTest, ResourceRequestsOutsideTheLimitsAreRefused) {
  const std::uint32_t limit = device.limits().max_texture_dimension_2d;
  ASSERT_GE(limit, 4096u);
  // One texel over the limit in width only; a height of 1 keeps the request small, so memory is
  // not what refuses it.
  auto too_wide = device.create_texture({.label = "too_wide", .size = {limit + 1, 1, 1},
                                         .format = TextureFormat::Rgba8Unorm, .usage = TextureUsage::TextureBinding});
  ASSERT_FALSE(too_wide.has_value());
  EXPECT_EQ(too_wide.error().label, "too_wide");
  // The limit itself is allowed, since create_texture() refuses only larger sizes.
  auto at_limit = device.create_texture({.label = "at_limit", .size = {limit, 1, 1},
                                         .format = TextureFormat::R8Unorm, .usage = TextureUsage::TextureBinding});
  EXPECT_TRUE(at_limit.has_value());
  EXPECT_FALSE(device.create_texture({.label = "empty", .size = {0, 4, 1}, .format = TextureFormat::R8Unorm,
                                      .usage = TextureUsage::TextureBinding}).has_value());
  // A 4x4 texture has the levels 4, 2 and 1, so 3 is the most it can have.
  EXPECT_FALSE(device.create_texture({.label = "too_many_levels", .size = {4, 4, 1}, .mip_level_count = 4,
                                      .format = TextureFormat::R8Unorm, .usage = TextureUsage::TextureBinding}).has_value());

  auto small = device.create_buffer({.label = "small", .size = 16, .usage = BufferUsage::Uniform | BufferUsage::CopyDst});
  ASSERT_TRUE(small.has_value());
  const std::vector<std::uint32_t> five(5, 1);
  // Five 32-bit values are 20 bytes, 4 more than the buffer holds.
  auto overrun = queue.write_buffer(*small, 0, bytes_of(five));
  ASSERT_FALSE(overrun.has_value());
  EXPECT_EQ(overrun.error().label, "small");
  // Offset 16 is already the end of the buffer, so 4 more bytes do not fit. At offset 12 they end
  // exactly at 16, which is allowed.
  EXPECT_FALSE(queue.write_buffer(*small, 16, bytes_of(std::vector<std::uint32_t>{1})).has_value());
  EXPECT_TRUE(queue.write_buffer(*small, 12, bytes_of(std::vector<std::uint32_t>{1})).has_value());

  auto texture = target(4, 4);
  // A 4x4 image with 4 bytes per texel needs 64 bytes, in rows of 16; this is 63.
  const std::vector<std::uint8_t> short_data(4 * 4 * 4 - 1);
  EXPECT_FALSE(queue.write_texture({texture}, std::as_bytes(std::span(short_data)), {0, 16, 4}, {4, 4, 1}).has_value());
}

TEST_F(ErrorTest, SamplerDescriptorsFollowWebGpuRules) {
  constexpr auto L = FilterMode::Linear;
  constexpr auto N = FilterMode::Nearest;
  struct Case {
    const char* name;
    SamplerDescriptor descriptor;
    bool valid;
  };
  // Comparisons such as < and > are false for NaN, so a check written only as "max below min"
  // would let it through.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The rows with equal clamps and with linear filters are the valid neighbours of the refused
  // ones. Anisotropy above 1 needs the mag, min and mip filters all linear, so one nearest mip
  // filter is enough to refuse it.
  const Case cases[] = {
      {"defaults", {.label = "s"}, true},
      {"equal clamps", {.label = "s", .lod_min_clamp = 2, .lod_max_clamp = 2}, true},
      {"negative min clamp", {.label = "s", .lod_min_clamp = -1}, false},
      {"max below min", {.label = "s", .lod_min_clamp = 3, .lod_max_clamp = 1}, false},
      {"NaN clamp", {.label = "s", .lod_max_clamp = nan}, false},
      {"anisotropy 0", {.label = "s", .anisotropy_clamp = 0}, false},
      {"anisotropy with linear filters",
       {.label = "s", .mag_filter = L, .min_filter = L, .mipmap_filter = L, .anisotropy_clamp = 16}, true},
      {"anisotropy with a nearest mip filter",
       {.label = "s", .mag_filter = L, .min_filter = L, .mipmap_filter = N, .anisotropy_clamp = 4}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sampler = device.create_sampler(c.descriptor);
    EXPECT_EQ(sampler.has_value(), c.valid);
    if (!sampler) {
      EXPECT_EQ(sampler.error().kind, ErrorKind::Validation);
      EXPECT_EQ(sampler.error().label, "s");
    }
  }
}

// The same group layout fills every slot, so only the number of groups can make the difference: 4
// are accepted and 5 refused.
TEST_F(ErrorTest, PipelineLayoutsHoldAtMostTheBindGroupLimit) {
  auto group = device.create_bind_group_layout(
      {"one_buffer", {{.binding = 0, .visibility = ShaderStage::Vertex, .type = BindingType::UniformBuffer}}});
  ASSERT_TRUE(group.has_value()) << group.error().to_string();
  const std::uint32_t limit = device.limits().max_bind_groups;
  ASSERT_EQ(limit, 4u);
  EXPECT_TRUE(device.create_pipeline_layout({"at_limit", std::vector<BindGroupLayout>(limit, *group)}).has_value());
  auto over = device.create_pipeline_layout({"over_limit", std::vector<BindGroupLayout>(limit + 1, *group)});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().kind, ErrorKind::Validation);
  EXPECT_EQ(over.error().label, "over_limit");
}

// The recording calls here report nothing themselves; the fault has to come out of submit(), under
// the encoder's label. Each case breaks one thing and sets up the rest where it can.
TEST_F(ErrorTest, InvalidRecordingFailsTheSubmitAndDrawsNothing) {
  auto shader = module(kFlatColorShader);
  auto layout = device.create_bind_group_layout({.label = "l", .entries = {{.binding = 0, .type = BindingType::UniformBuffer}}});
  ASSERT_TRUE(layout.has_value());
  auto vertices = buffer(BufferUsage::Vertex, bytes_of(quad(-1, -1, 1, 1)));
  // target() makes Rgba8Unorm textures, so this sRGB pipeline cannot match the pass below.
  auto srgb_pipeline = device.create_render_pipeline(
      {.label = "srgb_pipeline", .vertex = {shader, "vs_main", {kPositionLayout}},
       .fragment = FragmentState{shader, "fs_main", {ColorTargetState{.format = TextureFormat::Rgba8UnormSrgb}}}});
  ASSERT_TRUE(srgb_pipeline.has_value()) << srgb_pipeline.error().to_string();
  // Matches the pass and expects both a vertex buffer and bind group 0, so leaving out either one
  // is the only fault in its case.
  auto flat_pipeline = device.create_render_pipeline(
      {.label = "flat_pipeline",
       .layout = *device.create_pipeline_layout({.label = "flat_layout", .bind_group_layouts = {*layout}}),
       .vertex = {shader, "vs_main", {kPositionLayout}},
       .fragment = FragmentState{shader, "fs_main", {ColorTargetState{.format = TextureFormat::Rgba8Unorm}}}});
  ASSERT_TRUE(flat_pipeline.has_value()) << flat_pipeline.error().to_string();
  auto uniform = buffer(BufferUsage::Uniform, bytes_of(std::vector<float>{1, 0, 0, 1}));
  auto group = device.create_bind_group({.label = "g", .layout = *layout, .entries = {{0, BufferBinding{.buffer = uniform}}}});
  ASSERT_TRUE(group.has_value());
  enum class Fault { WrongFormat, NoPipeline, NoVertexBuffer, NoBindGroup };
  struct Case {
    const char* name;
    Fault fault;
  };
  const Case cases[] = {{"pipeline format differs from the pass", Fault::WrongFormat},
                        {"draw without a pipeline", Fault::NoPipeline},
                        {"draw without its vertex buffer", Fault::NoVertexBuffer},
                        {"draw without its bind group", Fault::NoBindGroup}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new texture for each case, so that pixels from an earlier case cannot affect the check.
    auto texture = target(2, 2);
    auto encoder = device.create_command_encoder("invalid_encoder");
    {
      // The clear is blue, so a clear that did run would read back as (0, 0, 255, 255) instead of
      // zeros. The pass goes out of scope before finish() is called.
      auto pass = encoder.begin_render_pass(
          {.label = "p", .color_attachments = {RenderPassColorAttachment{.view = texture.create_view(),
                                                                         .clear_value = {0, 0, 1, 1}}}});
      // NoPipeline matches neither this line nor the next, so its draw has a bind group and
      // vertices but no pipeline.
      if (c.fault == Fault::WrongFormat) pass.set_pipeline(*srgb_pipeline);
      if (c.fault == Fault::NoVertexBuffer || c.fault == Fault::NoBindGroup) pass.set_pipeline(*flat_pipeline);
      if (c.fault != Fault::NoBindGroup) pass.set_bind_group(0, *group);
      if (c.fault != Fault::NoVertexBuffer) pass.set_vertex_buffer(0, vertices);
      pass.draw(6);
    }
    auto result = queue.submit(encoder.finish());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().label, "invalid_encoder");
    // Nothing of the buffer ran, not even its clear.
    EXPECT_EQ(pixel(read(texture), 2, 0, 0), (Rgba8{0, 0, 0, 0}));
  }
}

// An encoder with nothing recorded still gives a valid command buffer, so the second submit can
// fail only because of the repeat.
TEST_F(ErrorTest, CommandBufferRunsOnlyOnce) {
  auto encoder = device.create_command_encoder("once");
  auto commands = encoder.finish();
  EXPECT_TRUE(queue.submit(commands).has_value());
  EXPECT_FALSE(queue.submit(commands).has_value());
}

// Works on strings alone, so it uses plain TEST and creates no device.
TEST(MarkerLine, ReplacesExactlyOneMarkerLine) {
  struct Case {
    const char* source;
    bool ok;
    // Read only when ok is true.
    const char* expected;
  };
  // Spaces around the marker are accepted and go away with the line, while the line breaks around
  // it stay. Other text on the line means it does not count as a marker line, and two marker lines
  // are refused just as none is.
  const Case cases[] = {
      {"a\n  //__M__  \nb", true, "a\nX\nY\nb"},
      {"//__M__", true, "X\nY"},
      {"a\n//__M__ trailing\nb", false, ""},
      {"//__M__\n//__M__\n", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto result = replace_marker_line(c.source, "//__M__", "X\nY");
    ASSERT_EQ(result.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*result, c.expected);
    } else {
      // There is no GPU object to name here, so the label is the marker that was searched for.
      EXPECT_EQ(result.error().label, "//__M__");
    }
  }
}

} // namespace
} // namespace tarvel::gpu::testing
