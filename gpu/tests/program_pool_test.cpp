// Released linked programs handed out again: only to a pipeline linked from the
// very same stage texts, bounded by the pool's capacity, and drawing as a freshly
// linked program does.

#include <array>

#include "gpu_fixture.hpp"
#include "state.hpp"

namespace tarvel::gpu::testing {
namespace {

// The flat shader with a second fragment entry that draws the colour's complement.
const char* kTwoEntryShader = R"(
layout(std140, binding = BINDING(0, 0)) uniform Params { vec4 color; } params;
#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 position;
void vs_main() { gl_Position = vec4(position, 0.0, 1.0); }
#endif
#ifdef TARVEL_FRAGMENT
layout(location = 0) out vec4 out_color;
void fs_main() { out_color = params.color; }
void fs_inverse() { out_color = vec4(1.0) - params.color; }
#endif
)";

class ProgramPoolTest : public GpuTest {
protected:
  void SetUp() override {
    GpuTest::SetUp();
    auto made = device.create_bind_group_layout(
        {.label = "pool_layout", .entries = {{.binding = 0, .type = BindingType::UniformBuffer}}});
    ASSERT_TRUE(made.has_value());
    layout = *made;
  }

  RenderPipeline pipeline(const ShaderModule& shader, const char* fragment_entry = "fs_main", bool fragment = true) {
    RenderPipelineDescriptor descriptor;
    descriptor.label = "pool_pipeline";
    descriptor.layout = *device.create_pipeline_layout({.label = "pool_pipeline_layout", .bind_group_layouts = {layout}});
    descriptor.vertex = {shader, "vs_main", {kPositionLayout}};
    if (fragment) descriptor.fragment = FragmentState{shader, fragment_entry, {ColorTargetState{.format = TextureFormat::Rgba8Unorm}}};
    auto made = device.create_render_pipeline(descriptor);
    EXPECT_TRUE(made.has_value()) << made.error().to_string();
    return made.value_or(RenderPipeline{});
  }
  static GLuint program_of(const RenderPipeline& p) { return p.state()->program; }
  std::size_t pooled() const { return device.state()->program_pool.size(); }

  // The pixel one full-target quad of `p` leaves with the uniform colour `colour`.
  Rgba8 drawn(const RenderPipeline& p, std::array<float, 4> colour) {
    auto uniform = buffer(BufferUsage::Uniform, std::as_bytes(std::span(colour)), "pool_uniform");
    auto group = device.create_bind_group(
        {.label = "pool_group", .layout = layout, .entries = {{0, BufferBinding{.buffer = uniform}}}});
    EXPECT_TRUE(group.has_value());
    auto vertices = buffer(BufferUsage::Vertex, bytes_of(quad(-1, -1, 1, 1)));
    auto texture = target(2, 2);
    auto encoder = device.create_command_encoder("pool_encoder");
    {
      auto pass = encoder.begin_render_pass(
          {.label = "pool_pass", .color_attachments = {RenderPassColorAttachment{.view = texture.create_view()}}});
      pass.set_pipeline(p);
      pass.set_bind_group(0, *group);
      pass.set_vertex_buffer(0, vertices);
      pass.draw(6);
    }
    submit(encoder);
    return pixel(read(texture), 2, 1, 1);
  }

  BindGroupLayout layout;
};

TEST_F(ProgramPoolTest, APipelineMadeAgainGetsTheReleasedProgramAndDrawsAsTheFirstDid) {
  auto shader = module(kFlatColorShader);
  auto first = pipeline(shader);
  const GLuint program = program_of(first);
  const Rgba8 fresh = drawn(first, {1.0f, 0.0f, 0.0f, 1.0f});
  first = RenderPipeline{};
  EXPECT_EQ(pooled(), 1u);
  // A module made again from the same source links to the same texts.
  auto again = pipeline(module(kFlatColorShader));
  EXPECT_EQ(program_of(again), program);
  EXPECT_EQ(pooled(), 0u);
  EXPECT_EQ(drawn(again, {1.0f, 0.0f, 0.0f, 1.0f}), fresh);
}

TEST_F(ProgramPoolTest, OtherStageTextsNeverShareAProgram) {
  auto shader = module(kTwoEntryShader);
  auto direct = pipeline(shader, "fs_main");
  const GLuint released = program_of(direct);
  direct = RenderPipeline{};
  struct Case {
    const char* name;
    RenderPipeline made;
  };
  Case cases[] = {
      {"another fragment entry", pipeline(shader, "fs_inverse")},
      {"no fragment stage", pipeline(shader, "fs_main", false)},
      {"another module source", pipeline(module(kFlatColorShader), "fs_main")},
  };
  for (const Case& c : cases) EXPECT_NE(program_of(c.made), released) << c.name;
  EXPECT_EQ(pooled(), 1u);
  // The other entry draws its own colour, not the released program's.
  EXPECT_EQ(drawn(cases[0].made, {1.0f, 0.0f, 0.0f, 1.0f}), (Rgba8{0, 255, 255, 0}));
}

TEST_F(ProgramPoolTest, ThePoolKeepsAtMostItsCapacity) {
  auto shader = module(kFlatColorShader);
  {
    std::vector<RenderPipeline> live;
    for (std::size_t i = 0; i < detail::ProgramPool::kCapacity + 3; ++i) live.push_back(pipeline(shader));
  }
  EXPECT_EQ(pooled(), detail::ProgramPool::kCapacity);
}

} // namespace
} // namespace tarvel::gpu::testing
