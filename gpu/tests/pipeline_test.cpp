// Blending, stencil, winding, instancing and vertex formats, checked on pixels.

#include <cmath>

#include "gpu_fixture.hpp"

namespace tarvel::gpu::testing {
namespace {

// Draws small scenes and checks the pixels, and where needed the stencil values, that blending,
// stencil tests, face culling, instancing and vertex fetch leave behind. The fixture's helpers
// build one-colour pipelines and bind groups that share a uniform layout, so one pipeline can be
// drawn with several colours. Each test records a pass, lets it end, submits and reads the target
// back. Expected values come from a CPU version of the blend equation, from counted windings, or
// from integers written to integer targets, where no rounding can hide an error.
class PipelineTest : public GpuTest {
protected:
  // Pipelines and groups of a case are both made from the layout returned here, which keeps them
  // compatible. A failed creation is reported and an empty layout returned, since ASSERT cannot be
  // used in a function with a result.
  BindGroupLayout uniform_layout() {
    auto layout = device.create_bind_group_layout(
        {.label = "colour_layout", .entries = {{.binding = 0, .type = BindingType::UniformBuffer}}});
    EXPECT_TRUE(layout.has_value());
    return layout.value_or(BindGroupLayout{});
  }

  // The local uniform handle goes away on return, so the group itself has to keep the buffer alive
  // until the draw has run.
  BindGroup colour_group(const BindGroupLayout& layout, std::array<float, 4> colour) {
    auto uniform = buffer(BufferUsage::Uniform, std::as_bytes(std::span(colour)), "colour_uniform");
    auto group = device.create_bind_group(
        {.label = "colour_group", .layout = layout, .entries = {{0, BufferBinding{.buffer = uniform}}}});
    EXPECT_TRUE(group.has_value()) << group.error().to_string();
    return group.value_or(BindGroup{});
  }

  // The colour target carries the blend state and write mask, depth carries the stencil state and
  // primitive the culling, so a test varies one of them and leaves the rest at their defaults.
  // Passing no depth state suits passes without a depth-stencil attachment.
  RenderPipeline flat(const BindGroupLayout& layout, std::optional<ColorTargetState> target,
                      std::optional<DepthStencilState> depth = std::nullopt, PrimitiveState primitive = {}) {
    auto shader = module(kFlatColorShader);
    RenderPipelineDescriptor descriptor;
    descriptor.label = "flat_pipeline";
    descriptor.layout = *device.create_pipeline_layout({.label = "flat_pipeline_layout", .bind_group_layouts = {layout}});
    descriptor.vertex = {shader, "vs_main", {kPositionLayout}};
    descriptor.primitive = primitive;
    descriptor.depth_stencil = depth;
    descriptor.fragment = FragmentState{shader, "fs_main", {target}};
    auto pipeline = device.create_render_pipeline(descriptor);
    EXPECT_TRUE(pipeline.has_value()) << pipeline.error().to_string();
    return pipeline.value_or(RenderPipeline{});
  }

  // Load and store operations are left at the descriptor defaults. The tests rely on these
  // starting colour at transparent black and stencil at 0, and on both being kept for the
  // readback. A null depth means a pass without a depth-stencil attachment, which has to agree
  // with the pipelines used in it.
  static RenderPassDescriptor pass_into(const Texture& colour, const Texture* depth = nullptr) {
    RenderPassDescriptor descriptor{.label = "pipeline_test_pass",
                                    .color_attachments = {RenderPassColorAttachment{.view = colour.create_view()}},
                                    .depth_stencil_attachment = {}};
    if (depth != nullptr) descriptor.depth_stencil_attachment = RenderPassDepthStencilAttachment{.view = depth->create_view()};
    return descriptor;
  }
};

// first is drawn before second, and the order matters: where they overlap, the result of first is
// the destination for second. constant is set for each case but changes the outcome only where a
// Constant factor is used.
struct BlendCase {
  const char* name;
  BlendState blend;
  std::array<float, 4> first;
  std::array<float, 4> second;
  std::array<float, 4> constant;
};

// Reference result for one pixel: src * src_factor + dst * dst_factor per channel. It does not
// look at the blend operation, so it fits cases that use Add. The result is not clamped; the
// caller does that when converting to bytes.
std::array<float, 4> blend_equation(const BlendState& state, const std::array<float, 4>& src,
                                    const std::array<float, 4>& dst, const std::array<float, 4>& constant) {
  auto factor = [&](BlendFactor f, int channel) -> float {
    switch (f) {
      case BlendFactor::Zero: return 0;
      case BlendFactor::One: return 1;
      case BlendFactor::Src: return src[channel];
      case BlendFactor::OneMinusSrc: return 1 - src[channel];
      case BlendFactor::SrcAlpha: return src[3];
      case BlendFactor::OneMinusSrcAlpha: return 1 - src[3];
      case BlendFactor::Constant: return constant[channel];
      case BlendFactor::OneMinusConstant: return 1 - constant[channel];
      // Factors not listed above count as 0. A new case that uses another factor needs its own
      // line here, or the expected colour will be wrong.
      default: return 0;
    }
  };
  std::array<float, 4> out{};
  for (int c = 0; c < 4; ++c) {
    // Red, green and blue follow the colour component of the state; channel 3 follows the separate
    // alpha component.
    const auto& component = c < 3 ? state.color : state.alpha;
    out[c] = src[c] * factor(component.src_factor, c) + dst[c] * factor(component.dst_factor, c);
  }
  return out;
}

TEST_F(PipelineTest, OverlappingQuadsBlendByTheirEquations) {
  // Worked through for red in the constant case: first over the clear gives 0.8 * 0.25 = 0.2.
  // second on top gives 0.5 * 0.25 + 0.2 * (1 - 0.5) = 0.225, about 57 of 255. In the overlap
  // green comes to 0.35 and blue to 0.6, while alpha is 0.5 + 1 * 0.5 = 1.
  const BlendCase cases[] = {
      {"premultiplied over", BlendState::premultiplied_alpha(), {0.5f, 0.0f, 0.0f, 0.5f}, {0.0f, 0.3f, 0.3f, 0.6f}, {}},
      {"straight alpha", BlendState::alpha_blending(), {1.0f, 0.0f, 0.0f, 0.5f}, {0.0f, 0.5f, 1.0f, 0.6f}, {}},
      {"constant based",
       {{BlendFactor::Constant, BlendFactor::OneMinusSrc, BlendOperation::Add},
        {BlendFactor::One, BlendFactor::OneMinusSrcAlpha, BlendOperation::Add}},
       {0.8f, 0.4f, 0.2f, 1.0f},
       {0.5f, 0.5f, 0.5f, 0.5f},
       {0.25f, 0.5f, 1.0f, 1.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto layout = uniform_layout();
    auto pipeline = flat(layout, ColorTargetState{.format = TextureFormat::Rgba8Unorm, .blend = c.blend});
    auto first = colour_group(layout, c.first);
    auto second = colour_group(layout, c.second);
    // On 8 pixels the left quad covers columns 0 to 5 and the right one columns 2 to 7. Columns 0,
    // 4 and 7, probed below, therefore show first alone, both, and second alone.
    auto left = buffer(BufferUsage::Vertex, bytes_of(quad(-1, -1, 0.5f, 1)));
    auto right = buffer(BufferUsage::Vertex, bytes_of(quad(-0.5f, -1, 1, 1)));
    auto texture = target(8, 1);
    auto encoder = device.create_command_encoder("blend_encoder");
    {
      auto pass = encoder.begin_render_pass(pass_into(texture));
      pass.set_pipeline(pipeline);
      // The blend constant belongs to the pass and not to the pipeline, so it has to be set before
      // the draws that use it.
      pass.set_blend_constant({c.constant[0], c.constant[1], c.constant[2], c.constant[3]});
      pass.set_bind_group(0, first);
      pass.set_vertex_buffer(0, left);
      pass.draw(6);
      pass.set_bind_group(0, second);
      pass.set_vertex_buffer(0, right);
      pass.draw(6);
    }
    submit(encoder);
    const auto bytes = read(texture);
    const std::array<float, 4> clear{0, 0, 0, 0};
    const auto only_first = blend_equation(c.blend, c.first, clear, c.constant);
    // The blended result of the first quad is passed as dst, which mirrors the draw order in the
    // pass.
    const auto both = blend_equation(c.blend, c.second, only_first, c.constant);
    const auto only_second = blend_equation(c.blend, c.second, clear, c.constant);
    auto to8 = [](const std::array<float, 4>& v) {
      // Clamps before scaling, since a sum above 1 would not fit the byte, and then rounds to
      // nearest.
      auto q = [](float x) { return static_cast<std::uint8_t>(std::lround(std::clamp(x, 0.0f, 1.0f) * 255.0f)); };
      return Rgba8{q(v[0]), q(v[1]), q(v[2]), q(v[3])};
    };
    EXPECT_TRUE(near(pixel(bytes, 8, 0, 0), to8(only_first)));
    // The tolerance is wider here because the target stores the first result in 8 bits before the
    // second blend reads it, while the reference carries full floats through both steps.
    EXPECT_TRUE(near(pixel(bytes, 8, 4, 0), to8(both), 2));
    EXPECT_TRUE(near(pixel(bytes, 8, 7, 0), to8(only_second)));
  }
}

// Front and back faces share the comparison and differ only in what a passing fragment does, which
// is what winding counts need. The two Keep entries leave the stencil unchanged when the stencil
// or depth test fails. A write mask of 0 makes the draw test the stencil without altering it.
DepthStencilState stencil_state(CompareFunction compare, StencilOperation pass_op, std::uint32_t write_mask,
                                StencilOperation back_pass_op) {
  DepthStencilState state;
  state.stencil_front = {compare, StencilOperation::Keep, StencilOperation::Keep, pass_op};
  state.stencil_back = {compare, StencilOperation::Keep, StencilOperation::Keep, back_pass_op};
  state.stencil_read_mask = 0xFF;
  state.stencil_write_mask = write_mask;
  return state;
}

TEST_F(PipelineTest, StencilMaskSelectsWhereLaterDrawsLand) {
  auto layout = uniform_layout();
  const ColorTargetState no_colour{.format = TextureFormat::Rgba8Unorm, .write_mask = ColorWrites::None};
  const ColorTargetState colour{.format = TextureFormat::Rgba8Unorm};
  // Replace writes the reference value, 1, wherever the quad lands, and the colour mask None keeps
  // this draw out of the image. The next two pipelines only test the stencil, with write mask 0,
  // so the mask survives for both.
  auto mask = flat(layout, no_colour, stencil_state(CompareFunction::Always, StencilOperation::Replace, 0xFF,
                                                    StencilOperation::Replace));
  auto outside = flat(layout, colour, stencil_state(CompareFunction::NotEqual, StencilOperation::Keep, 0, StencilOperation::Keep));
  auto inside = flat(layout, colour, stencil_state(CompareFunction::Equal, StencilOperation::Keep, 0, StencilOperation::Keep));
  auto red = colour_group(layout, {1, 0, 0, 1});
  auto green = colour_group(layout, {0, 1, 0, 1});
  // Clip -0.5 to 0.5 is pixels 2 to 5 of 8 on both axes, so (4, 4) lies inside the mask and (0, 0)
  // outside.
  auto centre = buffer(BufferUsage::Vertex, bytes_of(quad(-0.5f, -0.5f, 0.5f, 0.5f)));
  auto full = buffer(BufferUsage::Vertex, bytes_of(quad(-1, -1, 1, 1)));
  auto texture = target(8, 8);
  auto depth = depth_stencil(8, 8);
  auto encoder = device.create_command_encoder("stencil_encoder");
  {
    auto pass = encoder.begin_render_pass(pass_into(texture, &depth));
    // One reference serves the three draws: Replace stores it, NotEqual and Equal compare against
    // it. Left at WebGPU's default of 0, the mask would write 0 and the whole target would count
    // as inside.
    pass.set_stencil_reference(1);
    pass.set_bind_group(0, red);
    // The mask has to be drawn first. Red is already bound, but the pipeline writes no colour, so
    // it first shows in the second draw.
    pass.set_pipeline(mask);
    pass.set_vertex_buffer(0, centre);
    pass.draw(6);
    pass.set_vertex_buffer(0, full);
    pass.set_pipeline(outside);
    pass.draw(6);
    pass.set_bind_group(0, green);
    pass.set_pipeline(inside);
    pass.draw(6);
  }
  submit(encoder);
  const auto bytes = read(texture);
  EXPECT_EQ(pixel(bytes, 8, 0, 0), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(pixel(bytes, 8, 4, 4), (Rgba8{0, 255, 0, 255}));
  const auto stencil = read(depth);
  // The stencil is in the low byte of each 32-bit word read back; the mask drops the other bits.
  EXPECT_EQ(u32_at(stencil, 8, 4, 4) & 0xFF, 1u);
  EXPECT_EQ(u32_at(stencil, 8, 0, 0) & 0xFF, 0u);
}

// Triangle fan around (cx, cy) over a closed outline, as a triangle list.
std::vector<float> fan(const std::vector<std::array<float, 2>>& outline, float cx, float cy) {
  std::vector<float> out;
  for (std::size_t i = 0; i < outline.size(); ++i) {
    const auto& a = outline[i];
    // The modulo joins the last point to the first, which closes the outline. Five points give
    // five triangles, 15 vertices and 30 floats. Signed windings of the triangles add up to that
    // of the outline, so they may overlap or stick out of a concave shape.
    const auto& b = outline[(i + 1) % outline.size()];
    out.insert(out.end(), {cx, cy, a[0], a[1], b[0], b[1]});
  }
  return out;
}

TEST_F(PipelineTest, WrappingStencilWindingFillsNonZero) {
  // Pentagram: the inner pentagon has winding 2, the points 1.
  std::vector<std::array<float, 2>> star;
  // Steps of 144 degrees starting at the top go round the centre twice, 5 * 144 = 720, which gives
  // the middle its winding of 2. The angles grow, so the star runs counter-clockwise and its
  // triangles are front faces that increment.
  for (int i = 0; i < 5; ++i) {
    const double angle = M_PI / 2 + i * 4 * M_PI / 5; // every second vertex of a pentagon
    star.push_back({static_cast<float>(0.9 * std::cos(angle)), static_cast<float>(0.9 * std::sin(angle))});
  }
  // Two overlapping squares wound opposite ways: the overlap has winding 0.
  const std::vector<std::array<float, 2>> ccw{{-0.9f, -0.5f}, {0.3f, -0.5f}, {0.3f, 0.5f}, {-0.9f, 0.5f}};
  const std::vector<std::array<float, 2>> cw{{-0.3f, -0.5f}, {-0.3f, 0.5f}, {0.9f, 0.5f}, {0.9f, -0.5f}};
  // Each square is fanned from its own centre: x from -0.9 to 0.3 has its middle at -0.3, and -0.3
  // to 0.9 has it at 0.3. The fan keeps the direction of the outline, so the second square yields
  // back faces.
  std::vector<float> opposite = fan(ccw, -0.3f, 0.0f);
  const auto second = fan(cw, 0.3f, 0.0f);
  opposite.insert(opposite.end(), second.begin(), second.end());

  struct Probe {
    std::uint32_t x, y;
    bool filled;
    // The winding number modulo 256, as an 8-bit stencil holds it.
    std::uint8_t stencil;
  };
  struct Case {
    const char* name;
    std::vector<float> geometry;
    std::vector<Probe> probes;
  };
  // Rows count from the top, so (16, 3) is near clip y = 0.78, inside the upper point of the star,
  // whose tip is at 0.9. (16, 16) is the middle and (1, 30) a corner outside the shape.
  const Case cases[] = {
      {"pentagram", fan(star, 0, 0), {{16, 16, true, 2}, {16, 3, true, 1}, {1, 30, false, 0}}},
      // The clockwise square decrements: its own part wraps to 255.
      {"opposite squares", opposite, {{4, 16, true, 1}, {16, 16, false, 0}, {28, 16, true, 255}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto layout = uniform_layout();
    // Front faces add 1 and back faces subtract 1, with no test and no colour output. Wrapping is
    // essential: a decrement that clamps would leave the clockwise square at 0 and unfilled. It
    // also makes the total independent of the order in which the triangles arrive.
    auto winding = flat(layout, ColorTargetState{.format = TextureFormat::Rgba8Unorm, .write_mask = ColorWrites::None},
                        stencil_state(CompareFunction::Always, StencilOperation::IncrementWrap, 0xFF,
                                      StencilOperation::DecrementWrap));
    // Second step of the fill: a quad over the whole target that colours the pixels whose count
    // differs from reference 0, which is the non-zero rule. Its write mask is 0, so the counts can
    // still be read back afterwards.
    auto cover = flat(layout, ColorTargetState{.format = TextureFormat::Rgba8Unorm},
                      stencil_state(CompareFunction::NotEqual, StencilOperation::Keep, 0, StencilOperation::Keep));
    auto white = colour_group(layout, {1, 1, 1, 1});
    auto shape = buffer(BufferUsage::Vertex, bytes_of(c.geometry));
    auto full = buffer(BufferUsage::Vertex, bytes_of(quad(-1, -1, 1, 1)));
    auto texture = target(32, 32);
    auto depth = depth_stencil(32, 32);
    auto encoder = device.create_command_encoder("winding_encoder");
    {
      auto pass = encoder.begin_render_pass(pass_into(texture, &depth));
      pass.set_bind_group(0, white);
      pass.set_pipeline(winding);
      pass.set_vertex_buffer(0, shape);
      // Two floats make a vertex, so the pentagram's 30 floats are drawn as 15 vertices.
      pass.draw(static_cast<std::uint32_t>(c.geometry.size() / 2));
      pass.set_pipeline(cover);
      // Setting it this late is enough, because the winding draw compares with Always and its
      // operations do not use the reference.
      pass.set_stencil_reference(0);
      pass.set_vertex_buffer(0, full);
      pass.draw(6);
    }
    submit(encoder);
    const auto colour = read(texture);
    const auto stencil = read(depth);
    for (const auto& probe : c.probes) {
      SCOPED_TRACE(::testing::Message() << "at " << probe.x << "," << probe.y);
      EXPECT_EQ(pixel(colour, 32, probe.x, probe.y).r == 255, probe.filled);
      // Checking the count beside the colour tells a wrong winding from a wrong cover draw: 1 and
      // 255 both fill, but mean opposite directions.
      EXPECT_EQ(u32_at(stencil, 32, probe.x, probe.y) & 0xFF, probe.stencil);
    }
  }
}

TEST_F(PipelineTest, CounterClockwiseInClipSpaceIsTheFrontFace) {
  struct Case {
    const char* name;
    std::vector<float> triangle;
    CullMode cull;
    bool drawn;
  };
  // Both lists hold the same three points; swapping the last two reverses the direction.
  // Orientation is judged with y pointing up, as in clip space. A renderer that flips y to put row
  // 0 on top reverses it on screen and has to make up for that.
  const std::vector<float> ccw{-1, -1, 1, -1, 0, 1};
  const std::vector<float> cw{-1, -1, 0, 1, 1, -1};
  const Case cases[] = {
      {"ccw, back culled", ccw, CullMode::Back, true},
      {"cw, back culled", cw, CullMode::Back, false},
      {"ccw, front culled", ccw, CullMode::Front, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto layout = uniform_layout();
    // The front face is left at its default, which this test expects to be counter-clockwise; only
    // the cull mode varies.
    auto pipeline = flat(layout, ColorTargetState{.format = TextureFormat::Rgba8Unorm}, std::nullopt,
                         PrimitiveState{.cull_mode = c.cull});
    auto red = colour_group(layout, {1, 0, 0, 1});
    auto vertices = buffer(BufferUsage::Vertex, bytes_of(c.triangle));
    auto texture = target(4, 4);
    auto encoder = device.create_command_encoder("face_encoder");
    {
      auto pass = encoder.begin_render_pass(pass_into(texture));
      pass.set_pipeline(pipeline);
      pass.set_bind_group(0, red);
      pass.set_vertex_buffer(0, vertices);
      pass.draw(3);
    }
    submit(encoder);
    // Pixel (2, 2) has its centre at clip (0.25, -0.25), where the triangle reaches 0.625 to
    // either side, so it is covered whenever the face is not culled.
    EXPECT_EQ(pixel(read(texture), 4, 2, 2).r == 255, c.drawn);
  }
}

// Unit quad per vertex; per instance a column (u32 at 0), a tag (u32 at 4)
// and an unused float at 8, stride 16. Writes instance index * 1000 + tag.
constexpr const char* kInstanceShader = R"(
#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 corner;
layout(location = 1) in uint column;
layout(location = 2) in uint tag;
layout(location = 0) flat out uint value;
void vs_main() {
  float x0 = -1.0 + 0.5 * float(column);
  gl_Position = vec4(x0 + corner.x * 0.5, corner.y * 2.0 - 1.0, 0.0, 1.0);
  value = INSTANCE_INDEX * 1000u + tag;
}
#endif
#ifdef TARVEL_FRAGMENT
layout(location = 0) flat in uint value;
layout(location = 0) out uint out_value;
void fs_main() { out_value = value; }
#endif
)";

TEST_F(PipelineTest, InstancedDrawsHonourFirstInstanceAndBaseVertex) {
  auto shader = module(kInstanceShader);
  // Slot 0 advances per vertex and slot 1 per instance, 16 bytes at a time. The column is read at
  // offset 0 into location 1 and the tag at offset 4 into location 2.
  const std::vector<VertexBufferLayout> buffers{
      kPositionLayout,
      {16, VertexStepMode::Instance, {{VertexFormat::Uint32, 0, 1}, {VertexFormat::Uint32, 4, 2}}},
  };
  auto pipeline = device.create_render_pipeline(
      {.label = "instance_pipeline", .vertex = {shader, "vs_main", buffers},
       .fragment = FragmentState{shader, "fs_main", {ColorTargetState{.format = TextureFormat::R32Uint}}}});
  ASSERT_TRUE(pipeline.has_value()) << pipeline.error().to_string();
  // Instances 0..3 sit in columns 3, 2, 1, 0 and carry tags 7, 8, 9, 10.
  const std::vector<std::uint32_t> instances{3, 7, 0, 0, 2, 8, 0, 0, 1, 9, 0, 0, 0, 10, 0, 0};
  auto instance_buffer = buffer(BufferUsage::Vertex, bytes_of(instances));
  // Two junk vertices first, so base_vertex 2 is needed to reach the quad.
  std::vector<float> corners{9, 9, 9, 9};
  const auto unit = quad(0, 0, 1, 1);
  corners.insert(corners.end(), unit.begin(), unit.end());
  auto corner_buffer = buffer(BufferUsage::Vertex, bytes_of(corners));
  const std::vector<std::uint32_t> indices{0, 1, 2, 3, 4, 5};
  auto index_buffer = buffer(BufferUsage::Index, bytes_of(indices));

  struct Case {
    const char* name;
    bool indexed;
    std::array<std::uint32_t, 4> expected; // by column
  };
  // Both draws take two instances starting at 1. Instance 1 has column 2 and tag 8, so column 2
  // reads 1 * 1000 + 8 = 1008; instance 2 puts 2009 in column 1. Columns 0 and 3 keep the clear
  // value 0. The thousands check that INSTANCE_INDEX includes the first instance, which GL's
  // gl_InstanceID leaves out, and the tags check that the attribute fetch does.
  const Case cases[] = {
      {"draw", false, {0, 2009, 1008, 0}},
      {"draw_indexed", true, {0, 2009, 1008, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto texture = target(4, 1, TextureFormat::R32Uint);
    auto encoder = device.create_command_encoder("instance_encoder");
    {
      auto pass = encoder.begin_render_pass(pass_into(texture));
      pass.set_pipeline(*pipeline);
      pass.set_vertex_buffer(1, instance_buffer);
      if (c.indexed) {
        pass.set_vertex_buffer(0, corner_buffer);
        pass.set_index_buffer(index_buffer, IndexFormat::Uint32);
        // Arguments are index count, instance count, first index, base vertex and first instance.
        // Index 0 plus base vertex 2 is the first real corner; without the base the two junk
        // vertices at (9, 9) would enter the quad.
        pass.draw_indexed(6, 2, 0, 2, 1);
      } else {
        // A plain draw has no base vertex, so the junk is skipped by binding the buffer 16 bytes
        // in, two vertices of 8 bytes.
        pass.set_vertex_buffer(0, corner_buffer, 16);
        pass.draw(6, 2, 0, 1);
      }
    }
    submit(encoder);
    const auto bytes = read(texture);
    for (std::uint32_t column = 0; column < 4; ++column) {
      EXPECT_EQ(u32_at(bytes, 4, column, 0), c.expected[column]) << "column " << column;
    }
  }
}

TEST_F(PipelineTest, VertexAttributesReadAtTheirExactOffsets) {
  // One 36-byte record per vertex: f32x2 at 0, u32x4 at 8, i32 at 24, unorm8x4 at 28, u16x2 at 32.
  auto shader = module(R"(
#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 position;
layout(location = 3) in uvec4 words;
layout(location = 5) in int signed_word;
layout(location = 6) in vec4 unorm;
layout(location = 7) in uvec2 halves;
layout(location = 0) flat out uvec4 value;
void vs_main() {
  gl_Position = vec4(position, 0.0, 1.0);
  value = uvec4(words.x ^ words.w, uint(signed_word + 100), uint(unorm.y * 255.0 + 0.5), halves.y);
}
#endif
#ifdef TARVEL_FRAGMENT
layout(location = 0) flat in uvec4 value;
layout(location = 0) out uvec4 out_value;
void fs_main() { out_value = value; }
#endif
)");
  // The stride of 36 is the end of the last field, 32 + 4. Shader locations are not consecutive,
  // so attributes have to be matched by location and not by their position in this list.
  const VertexBufferLayout layout{36, VertexStepMode::Vertex,
                                  {{VertexFormat::Float32x2, 0, 0},
                                   {VertexFormat::Uint32x4, 8, 3},
                                   {VertexFormat::Sint32, 24, 5},
                                   {VertexFormat::Unorm8x4, 28, 6},
                                   {VertexFormat::Uint16x2, 32, 7}}};
  auto pipeline = device.create_render_pipeline(
      {.label = "attribute_pipeline", .vertex = {shader, "vs_main", {layout}},
       .fragment = FragmentState{shader, "fs_main", {ColorTargetState{.format = TextureFormat::Rgba32Uint}}}});
  ASSERT_TRUE(pipeline.has_value()) << pipeline.error().to_string();
  std::vector<std::uint8_t> records;
  const auto corners = quad(-1, -1, 1, 1);
  for (std::size_t i = 0; i < corners.size(); i += 2) {
    std::array<std::uint8_t, 36> record{};
    // The expected results follow from these values: 0x89ABCDEF ^ 0x01020304 is 0x88A9CEEB, -58 +
    // 100 is 42, 51 / 255 scales back to 51, and 65535 shows that the 16-bit value is widened
    // without a sign.
    const std::uint32_t words[4] = {0x89ABCDEFu, 1, 2, 0x01020304u};
    const std::int32_t signed_word = -58;
    const std::uint8_t unorm[4] = {0, 51, 0, 0};
    const std::uint16_t halves[2] = {1, 65535};
    // Copies the x, y pair of this corner. memcpy places the fields at exact byte offsets,
    // whatever padding a struct would have.
    std::memcpy(record.data(), &corners[i], 8);
    std::memcpy(record.data() + 8, words, 16);
    std::memcpy(record.data() + 24, &signed_word, 4);
    std::memcpy(record.data() + 28, unorm, 4);
    std::memcpy(record.data() + 32, halves, 4);
    records.insert(records.end(), record.begin(), record.end());
  }
  auto vertices = buffer(BufferUsage::Vertex, bytes_of(records));
  auto texture = target(2, 2, TextureFormat::Rgba32Uint);
  auto encoder = device.create_command_encoder("attribute_encoder");
  {
    auto pass = encoder.begin_render_pass(pass_into(texture));
    pass.set_pipeline(*pipeline);
    pass.set_vertex_buffer(0, vertices);
    pass.draw(6);
  }
  submit(encoder);
  const auto bytes = read(texture);
  // The last two arguments are the texel size, 16 bytes for four 32-bit channels, and the channel
  // to read.
  EXPECT_EQ(u32_at(bytes, 2, 1, 1, 16, 0), 0x89ABCDEFu ^ 0x01020304u);
  EXPECT_EQ(u32_at(bytes, 2, 1, 1, 16, 1), 42u);
  EXPECT_EQ(u32_at(bytes, 2, 1, 1, 16, 2), 51u);
  EXPECT_EQ(u32_at(bytes, 2, 1, 1, 16, 3), 65535u);
}

} // namespace
} // namespace tarvel::gpu::testing
