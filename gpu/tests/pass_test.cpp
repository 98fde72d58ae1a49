// Clears, sRGB encoding, orientation, scissor, depth range and queue ordering.

#include <algorithm>

#include "gpu_fixture.hpp"
#include "state.hpp"

namespace tarvel::gpu::testing {
namespace {

// Renders into offscreen textures, reads them back and compares chosen pixels with values worked
// out beforehand, to pin down clears, sRGB encoding, row order, clip depth, and when queue work
// takes effect. The tests share one path: make a target, record a pass through a command encoder,
// let the pass object end, submit, then read the texture. The pass has to be over before the
// encoder is submitted or finished, so it lives in an inner block or is ended by hand. The
// fixture's helpers supply a one-colour pipeline and a clearing pass; tests with their own shaders
// build the pipeline themselves.
class PassTest : public GpuTest {
protected:
  // Keeps the uniform buffer beside the pipeline and group because a test may rewrite the colour
  // after the draw has been recorded.
  struct Flat {
    RenderPipeline pipeline;
    BindGroup group;
    Buffer uniform;
  };

  // Builds a pipeline that fills geometry with one colour taken from a 16-byte uniform at group 0,
  // binding 0. Leaving blend or depth empty means the pipeline has no such state. The checks are
  // EXPECT and not ASSERT because gtest's ASSERT macros return without a value, which does not
  // compile in a function that returns one.
  Flat flat_pipeline(TextureFormat format, std::optional<BlendState> blend = std::nullopt,
                     std::optional<DepthStencilState> depth = std::nullopt, std::array<float, 4> color = {1, 0, 0, 1}) {
    Flat flat;
    auto layout = device.create_bind_group_layout(
        {"flat_layout", {{.binding = 0, .type = BindingType::UniformBuffer}}});
    EXPECT_TRUE(layout.has_value());
    // CopyDst is what lets queue.write_buffer change the colour later; Uniform alone would only
    // allow binding it.
    flat.uniform = buffer(BufferUsage::Uniform | BufferUsage::CopyDst,
                          std::as_bytes(std::span(color)), "flat_uniform");
    auto group = device.create_bind_group({"flat_group", *layout, {{0, BufferBinding{.buffer = flat.uniform}}}});
    // The message after << is evaluated only when the expectation fails, so error() is not called
    // on a result that holds a value.
    EXPECT_TRUE(group.has_value()) << group.error().to_string();
    flat.group = *group;
    auto shader = module(kFlatColorShader);
    RenderPipelineDescriptor descriptor;
    descriptor.label = "flat_pipeline";
    // The pipeline layout is made from the same bind group layout as the group, which is what
    // makes flat.group fit slot 0 of this pipeline.
    descriptor.layout = *device.create_pipeline_layout({"flat_pipeline_layout", {*layout}});
    descriptor.vertex = {shader, "vs_main", {kPositionLayout}};
    descriptor.depth_stencil = depth;
    descriptor.fragment = FragmentState{shader, "fs_main", {ColorTargetState{format, blend, ColorWrites::All}}};
    auto pipeline = device.create_render_pipeline(descriptor);
    EXPECT_TRUE(pipeline.has_value()) << pipeline.error().to_string();
    // On failure the caller gets an empty pipeline; the failed expectation above has already
    // marked the test.
    flat.pipeline = pipeline.value_or(RenderPipeline{});
    return flat;
  }

  // One colour attachment, cleared on entry and stored on exit, with no depth-stencil. The default
  // clear is transparent black, so a pixel no draw reached reads 0 in its channels and can be told
  // from a drawn one. Store matters as much: without it the later readback would have no defined
  // contents.
  RenderPassDescriptor clear_pass(const Texture& texture, Color clear = {0, 0, 0, 0}) {
    return RenderPassDescriptor{"test_pass", {RenderPassColorAttachment{texture.create_view(), {}, LoadOp::Clear,
                                                                        StoreOp::Store, clear}},
                                {}};
  }
};

TEST_F(PassTest, ClearWritesTheColourAndSrgbTargetsEncodeIt) {
  struct Case {
    TextureFormat format;
    Color clear;
    Rgba8 expected;
  };
  // Unorm channels are the clear value times 255: 0.2 gives 51, 0.4 gives 102, 0.6 gives 153. For
  // the sRGB target, 1.055 * 0.5^(1/2.4) - 0.055 is about 0.7354, which times 255 is 187.5 and
  // lands on 188. Alpha 0.5 stays linear at 127.5, which may round either way, hence near and not
  // equality below.
  const Case cases[] = {
      {TextureFormat::Rgba8Unorm, {1.0, 0.0, 0.0, 1.0}, {255, 0, 0, 255}},
      {TextureFormat::Rgba8Unorm, {0.2, 0.4, 0.6, 1.0}, {51, 102, 153, 255}},
      // Linear 0.5 is sRGB 188; alpha is never encoded.
      {TextureFormat::Rgba8UnormSrgb, {0.5, 0.5, 0.5, 0.5}, {188, 188, 188, 128}},
      {TextureFormat::Rgba8UnormSrgb, {1.0, 1.0, 1.0, 1.0}, {255, 255, 255, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(format_name(c.format));
    auto texture = target(4, 4, c.format);
    auto encoder = device.create_command_encoder("clear_encoder");
    // A pass without a draw still has to carry out its load operation, so begin followed by end is
    // the whole clear.
    encoder.begin_render_pass(clear_pass(texture, c.clear)).end();
    submit(encoder);
    const auto bytes = read(texture);
    // Opposite corners are probed so that a clear covering just part of the target is noticed.
    EXPECT_TRUE(near(pixel(bytes, 4, 0, 0), c.expected));
    EXPECT_TRUE(near(pixel(bytes, 4, 3, 3), c.expected));
  }
}

// Reaches the same 188 as the clear test, but through a fragment shader: the shader outputs linear
// 0.5 and the encoding happens when the target is written. Without encoding the pixel would read
// about 128; encoded twice it would be brighter than 188.
TEST_F(PassTest, DrawIntoSrgbTargetEncodesMidGrey) {
  auto texture = target(4, 4, TextureFormat::Rgba8UnormSrgb);
  auto flat = flat_pipeline(TextureFormat::Rgba8UnormSrgb, std::nullopt, std::nullopt, {0.5f, 0.5f, 0.5f, 1.0f});
  auto vertices = buffer(BufferUsage::Vertex, bytes_of(quad(-1, -1, 1, 1)));
  auto encoder = device.create_command_encoder("srgb_encoder");
  {
    auto pass = encoder.begin_render_pass(clear_pass(texture));
    pass.set_pipeline(flat.pipeline);
    pass.set_bind_group(0, flat.group);
    pass.set_vertex_buffer(0, vertices);
    pass.draw(6);
  }
  submit(encoder);
  EXPECT_TRUE(near(pixel(read(texture), 4, 1, 2), {188, 188, 188, 255}));
}

TEST_F(PassTest, OriginIsTopLeftForGeometryViewportAndScissor) {
  // Clip-space y > 0 is the top half, which is row 0 of the texture.
  struct Case {
    const char* name;
    std::vector<float> geometry;
    // Scissor as x, y, width, height in pixels. An empty optional leaves the pass at its default,
    // the full attachment; the same goes for the viewport.
    std::optional<std::array<std::uint32_t, 4>> scissor;
    std::optional<std::array<float, 4>> viewport;
    bool top_drawn;
    bool bottom_drawn;
  };
  // The target has 8 rows, so the top half is rows 0 to 3. The scissor {0, 0, 8, 4} keeps those
  // rows of a full-size quad, while the viewport {0, 4, 8, 4} squeezes the whole quad into rows 4
  // to 7. With a bottom-left origin the expected flags would swap in each case.
  const Case cases[] = {
      {"upper half of clip space", quad(-1, 0, 1, 1), {}, {}, true, false},
      {"lower half of clip space", quad(-1, -1, 1, 0), {}, {}, false, true},
      {"scissor on the top rows", quad(-1, -1, 1, 1), std::array<std::uint32_t, 4>{0, 0, 8, 4}, {}, true, false},
      {"viewport on the bottom rows", quad(-1, -1, 1, 1), {}, std::array<float, 4>{0, 4, 8, 4}, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto texture = target(8, 8);
    auto flat = flat_pipeline(TextureFormat::Rgba8Unorm);
    auto vertices = buffer(BufferUsage::Vertex, bytes_of(c.geometry));
    auto encoder = device.create_command_encoder("origin_encoder");
    {
      auto pass = encoder.begin_render_pass(clear_pass(texture));
      pass.set_pipeline(flat.pipeline);
      pass.set_bind_group(0, flat.group);
      pass.set_vertex_buffer(0, vertices);
      if (c.scissor) pass.set_scissor_rect((*c.scissor)[0], (*c.scissor)[1], (*c.scissor)[2], (*c.scissor)[3]);
      // The last two arguments are the depth range, kept at the full 0 to 1 because the cases vary
      // only the rectangle.
      if (c.viewport) pass.set_viewport((*c.viewport)[0], (*c.viewport)[1], (*c.viewport)[2], (*c.viewport)[3], 0, 1);
      pass.draw(6);
    }
    submit(encoder);
    const auto bytes = read(texture);
    // Rows 1 and 6 lie well inside their halves, away from the boundary at row 4, so edge rules of
    // the rasterizer cannot decide the result. The flat colour is red and the clear has red 0, so
    // r == 255 means drawn.
    EXPECT_EQ(pixel(bytes, 8, 3, 1).r == 255, c.top_drawn);
    EXPECT_EQ(pixel(bytes, 8, 3, 6).r == 255, c.bottom_drawn);
  }
}

TEST_F(PassTest, FragmentPositionCountsRowsFromTheTop) {
  // One oversized triangle covers the clip square, so there is no vertex buffer. gl_FragCoord.y is
  // taken at pixel centres, 0.5 to 3.5 in a target of four rows, and the conversion to uint cuts
  // these to 0, 1, 2, 3.
  auto shader = module(R"(
#ifdef TARVEL_VERTEX
void vs_main() {
  vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));
  gl_Position = vec4(corners[VERTEX_INDEX], 0.0, 1.0);
}
#endif
#ifdef TARVEL_FRAGMENT
layout(location = 0) out uint row;
void fs_main() { row = uint(gl_FragCoord.y); }
#endif
)");
  // No layout and no vertex buffers are given: the shader reads no resources and takes its corners
  // from VERTEX_INDEX, so the pass below sets nothing but the pipeline.
  auto pipeline = device.create_render_pipeline(
      {.label = "row_pipeline", .vertex = {shader, "vs_main", {}},
       .fragment = FragmentState{shader, "fs_main", {ColorTargetState{.format = TextureFormat::R32Uint}}}});
  ASSERT_TRUE(pipeline.has_value()) << pipeline.error().to_string();
  auto texture = target(1, 4, TextureFormat::R32Uint);
  auto encoder = device.create_command_encoder("row_encoder");
  {
    auto pass = encoder.begin_render_pass(clear_pass(texture));
    pass.set_pipeline(*pipeline);
    pass.draw(3);
  }
  submit(encoder);
  const auto bytes = read(texture);
  // The integer format stores the row number unchanged, so equality is exact. Counting from the
  // bottom would read 3, 2, 1, 0.
  for (std::uint32_t y = 0; y < 4; ++y) EXPECT_EQ(u32_at(bytes, 1, 0, y), y);
}

TEST_F(PassTest, TextureRowZeroIsSampledAtVZero) {
  // Top row red, bottom row blue; the fragment shader samples v = 0.25 and 0.75.
  auto source = device.create_texture({"rows", {1, 2, 1}, 1, 1, TextureFormat::Rgba8Unorm,
                                       TextureUsage::TextureBinding | TextureUsage::CopyDst, {}});
  ASSERT_TRUE(source.has_value());
  const std::vector<std::uint8_t> texels{255, 0, 0, 255, 0, 0, 255, 255};
  // The copy layout is offset 0, 4 bytes per row (one RGBA texel) and 2 rows, which accounts for
  // the 8 bytes of texels. The first four bytes become row 0.
  ASSERT_TRUE(queue.write_texture({*source}, std::as_bytes(std::span(texels)), {0, 4, 2}, {1, 2, 1}).has_value());
  // The texture entry names binding 1 as its sampler because the GLSL below has one combined
  // sampler2D, at binding 0, standing for both entries. The group still has to supply the texture
  // and the sampler separately.
  auto layout = device.create_bind_group_layout(
      {"sample_layout",
       {{.binding = 0, .visibility = ShaderStage::Fragment, .type = BindingType::Texture, .sampler_binding = 1},
        {.binding = 1, .visibility = ShaderStage::Fragment, .type = BindingType::Sampler}}});
  ASSERT_TRUE(layout.has_value()) << layout.error().to_string();
  auto sampler = *device.create_sampler({"nearest"});
  auto group = device.create_bind_group({"sample_group", *layout, {{0, source->create_view()}, {1, sampler}}});
  ASSERT_TRUE(group.has_value()) << group.error().to_string();
  // v is 0.5 - y * 0.5 because clip-space y points up while texture rows count down. In the 4-row
  // target, row 0 has its centre at y = 0.75, which gives v = 0.125 and hits the red row; row 3 at
  // y = -0.75 gives v = 0.875 and hits the blue one.
  auto shader = module(R"(
layout(binding = BINDING(0, 0)) uniform sampler2D rows;
#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 position;
layout(location = 0) out vec2 uv;
void vs_main() { gl_Position = vec4(position, 0.0, 1.0); uv = vec2(position.x * 0.5 + 0.5, 0.5 - position.y * 0.5); }
#endif
#ifdef TARVEL_FRAGMENT
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 out_color;
void fs_main() { out_color = texture(rows, uv); }
#endif
)");
  RenderPipelineDescriptor descriptor{"sample_pipeline",
                                      *device.create_pipeline_layout({"sample_pipeline_layout", {*layout}}),
                                      {shader, "vs_main", {kPositionLayout}},
                                      {},
                                      {},
                                      1,
                                      FragmentState{shader, "fs_main", {ColorTargetState{.format = TextureFormat::Rgba8Unorm}}}};
  auto pipeline = device.create_render_pipeline(descriptor);
  ASSERT_TRUE(pipeline.has_value()) << pipeline.error().to_string();
  auto texture = target(4, 4);
  auto vertices = buffer(BufferUsage::Vertex, bytes_of(quad(-1, -1, 1, 1)));
  auto encoder = device.create_command_encoder("sample_encoder");
  {
    auto pass = encoder.begin_render_pass(clear_pass(texture));
    pass.set_pipeline(*pipeline);
    pass.set_bind_group(0, *group);
    pass.set_vertex_buffer(0, vertices);
    pass.draw(6);
  }
  submit(encoder);
  const auto bytes = read(texture);
  // Rows 0 and 3 sample well inside the two texels, so the colours are pure and can be compared
  // exactly.
  EXPECT_EQ(pixel(bytes, 4, 1, 0), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(pixel(bytes, 4, 1, 3), (Rgba8{0, 0, 255, 255}));
}

TEST_F(PassTest, ClipDepthRunsFromZeroToOne) {
  // Depth -0.5 lies outside WebGPU's clip volume (GL's default would keep it).
  auto shader = module(R"(
#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 position;
layout(location = 1) in float depth;
void vs_main() { gl_Position = vec4(position, depth, 1.0); }
#endif
#ifdef TARVEL_FRAGMENT
layout(location = 0) out vec4 out_color;
void fs_main() { out_color = vec4(1.0, gl_FragCoord.z, 0.0, 1.0); }
#endif
)");
  // Twelve bytes per vertex: the position's two floats at offset 0 for location 0, then the depth
  // float at offset 8 for location 1.
  const VertexBufferLayout layout{12, VertexStepMode::Vertex,
                                  {{VertexFormat::Float32x2, 0, 0}, {VertexFormat::Float32, 8, 1}}};
  auto pipeline = device.create_render_pipeline(
      {"depth_pipeline", {}, {shader, "vs_main", {layout}}, {}, {}, 1,
       FragmentState{shader, "fs_main", {ColorTargetState{.format = TextureFormat::Rgba8Unorm}}}});
  ASSERT_TRUE(pipeline.has_value()) << pipeline.error().to_string();
  struct Case {
    float depth;
    bool drawn;
    std::uint8_t green;
  };
  // Depth 0.5 must arrive unchanged: 0.5 * 255 is 127.5, about 128. Under GL's -1 to 1 convention
  // it would be mapped to 0.75, about 191, and -0.5 would be drawn. Depth 0 sits exactly on the
  // near plane and still counts as inside.
  for (const Case c : {Case{-0.5f, false, 0}, Case{0.5f, true, 128}, Case{0.0f, true, 0}}) {
    SCOPED_TRACE(c.depth);
    std::vector<float> vertices;
    const auto corners = quad(-1, -1, 1, 1);
    // Turns the quad's x, y pairs into x, y, depth triples, the order the 12-byte layout expects;
    // six corners grow from 12 to 18 floats.
    for (std::size_t i = 0; i < corners.size(); i += 2) vertices.insert(vertices.end(), {corners[i], corners[i + 1], c.depth});
    auto vertex_buffer = buffer(BufferUsage::Vertex, bytes_of(vertices));
    auto texture = target(2, 2);
    auto encoder = device.create_command_encoder("depth_encoder");
    {
      auto pass = encoder.begin_render_pass(clear_pass(texture));
      pass.set_pipeline(*pipeline);
      pass.set_vertex_buffer(0, vertex_buffer);
      pass.draw(6);
    }
    submit(encoder);
    const auto p = pixel(read(texture), 2, 0, 0);
    EXPECT_EQ(p.r == 255, c.drawn);
    // Green carries a depth only where a fragment ran, so it is not checked for the clipped case.
    if (c.drawn) {
      EXPECT_NEAR(p.g, c.green, 1);
    }
  }
}

TEST_F(PassTest, QueueWriteAfterRecordingIsSeenByTheSubmit) {
  auto texture = target(2, 2);
  auto flat = flat_pipeline(TextureFormat::Rgba8Unorm);
  auto vertices = buffer(BufferUsage::Vertex, bytes_of(quad(-1, -1, 1, 1)));
  auto encoder = device.create_command_encoder("ordering_encoder");
  {
    auto pass = encoder.begin_render_pass(clear_pass(texture));
    pass.set_pipeline(flat.pipeline);
    pass.set_bind_group(0, flat.group);
    pass.set_vertex_buffer(0, vertices);
    pass.draw(6);
  }
  // finish is called by hand here so that a queue write can be put between the end of recording
  // and the submit.
  auto commands = encoder.finish();
  const std::vector<float> green{0, 1, 0, 1};
  // The bind group refers to the buffer and not to the value it held while recording. The uniform
  // was red then; this write is queued ahead of the submit, so the draw has to read green.
  ASSERT_TRUE(queue.write_buffer(flat.uniform, 0, bytes_of(green)).has_value());
  ASSERT_TRUE(queue.submit(commands).has_value());
  EXPECT_EQ(pixel(read(texture), 2, 0, 0), (Rgba8{0, 255, 0, 255}));

  // A write after the submit does not reach back into it.
  const std::vector<float> blue{0, 0, 1, 1};
  ASSERT_TRUE(queue.write_buffer(flat.uniform, 0, bytes_of(blue)).has_value());
  // Reading the target again must still give green. If the draw ran as late as this readback, it
  // would pick up blue.
  EXPECT_EQ(pixel(read(texture), 2, 0, 0), (Rgba8{0, 255, 0, 255}));
}

TEST_F(PassTest, ObjectsDroppedAfterRecordingLiveUntilTheSubmitRan) {
  auto texture = target(2, 2);
  auto flat = flat_pipeline(TextureFormat::Rgba8Unorm, std::nullopt, std::nullopt, {1, 1, 0, 1});
  auto encoder = device.create_command_encoder("lifetime_encoder");
  {
    // The vertex buffer's only named handle lives in this block, so it is gone before the submit.
    // It is declared ahead of pass and therefore outlives it, as locals are destroyed in reverse
    // order.
    auto vertices = buffer(BufferUsage::Vertex, bytes_of(quad(-1, -1, 1, 1)));
    auto pass = encoder.begin_render_pass(clear_pass(texture));
    pass.set_pipeline(flat.pipeline);
    pass.set_bind_group(0, flat.group);
    pass.set_vertex_buffer(0, vertices);
    pass.draw(6);
  }
  // Replace every handle the caller had; the recording keeps the old ones.
  flat = flat_pipeline(TextureFormat::Rgba8Unorm, std::nullopt, std::nullopt, {0, 0, 1, 1});
  // New objects made before the submit would show up if the recording held nothing but names that
  // can be reused. The draw would then turn blue or use this small quad, which ends at clip -0.5
  // and leaves pixel (1, 0), whose centre is (0.5, 0.5), at the clear colour.
  auto replacement = buffer(BufferUsage::Vertex, bytes_of(quad(-1, -1, -0.5f, -0.5f)));
  submit(encoder);
  EXPECT_EQ(pixel(read(texture), 2, 1, 0), (Rgba8{255, 255, 0, 255}));
}

// A caller that never waits (a headless board drawing frame after frame) holds a bounded
// number of submits in flight, however many it makes; each one still draws what it recorded.
TEST_F(PassTest, SubmitsInFlightStayBoundedWithoutAWait) {
  auto texture = target(64, 64);
  std::size_t most = 0;
  for (int frame = 0; frame < 200; ++frame) {
    auto encoder = device.create_command_encoder("frame_encoder");
    // The red channel is the frame number, so the final image tells which frame was drawn last.
    // With 200 frames the remainder never wraps: the last one is 199 / 255, read back as 199.
    const double red = double(frame % 256) / 255.0;
    { auto pass = encoder.begin_render_pass(clear_pass(texture, {red, 0, 1, 1})); }
    submit(encoder);
    // Sampled right after each submit, when the newest one has just been added, so the peak is not
    // missed.
    most = std::max(most, device.state()->submits_in_flight.size());
  }
  // The lower bound shows that submits were really tracked; an empty list would meet the upper
  // bound without proving anything.
  EXPECT_GE(most, 1u);
  EXPECT_LE(most, detail::DeviceState::kSubmitsInFlight);
  EXPECT_EQ(pixel(read(texture), 64, 63, 63), (Rgba8{199, 0, 255, 255}));
  // Waiting for idle has to drain the bookkeeping too, not just the GPU.
  queue.wait_idle();
  EXPECT_TRUE(device.state()->submits_in_flight.empty());
}

// A wait for the GPU in slices: done work is not waited for and asks nothing; a wait not given
// up lasts until the work is done; one given up returns while the work still runs, which goes
// on to draw what it recorded.
TEST_F(PassTest, AWaitForTheGpuInSlicesReturnsWhenDoneOrWhenGivenUp) {
  // One, One adds source to destination, so overlapping draws count up. The colour is 1/255 in red
  // and alpha, exactly one step of an 8-bit channel: n draws read back as n until the channel
  // saturates at 255.
  const BlendComponent add{BlendFactor::One, BlendFactor::One};
  auto flat = flat_pipeline(TextureFormat::Rgba8Unorm, BlendState{add, add}, std::nullopt, {1.0f / 255, 0, 0, 1.0f / 255});
  auto vertices = buffer(BufferUsage::Vertex, bytes_of(quad(-1, -1, 1, 1)));
  // Each draw adds one step of red over a large target: `draws` of them keep the rasterizer busy.
  auto texture = target(512, 512);
  // Records the given number of full-target draws in one pass and submits without waiting. The
  // pass clears first, so the count restarts from 0 on each call.
  const auto shade = [&](int draws) {
    auto encoder = device.create_command_encoder("long_encoder");
    {
      auto pass = encoder.begin_render_pass(clear_pass(texture));
      pass.set_pipeline(flat.pipeline);
      pass.set_bind_group(0, flat.group);
      pass.set_vertex_buffer(0, vertices);
      for (int i = 0; i < draws; ++i) pass.draw(6);
    }
    submit(encoder);
  };
  int asked = 0;
  bool give_up = false;
  // The callback captures asked and give_up by reference, so the lines below change its answer and
  // reset its count without installing it again.
  device.set_give_up([&] {
    ++asked;
    return give_up;
  });

  queue.wait_idle();
  EXPECT_TRUE(queue.wait_submitted());
  EXPECT_EQ(asked, 0) << "nothing in flight, nothing asked";

  // 250 stays below 255, so a lost draw would show in the pixel. asked is not checked here: the
  // work may take several slices, and the callback answers false for each.
  shade(250);
  EXPECT_TRUE(queue.wait_submitted());
  EXPECT_TRUE(device.state()->submits_in_flight.empty());
  EXPECT_EQ(pixel(read(texture), 512, 300, 300), (Rgba8{250, 0, 0, 250}));

  // Work longer than a slice, however fast the machine: more of it until a slice passes.
  give_up = true;
  bool waited = true;
  // Doubles the load from 500 up to 16000 draws, six attempts at most, and stops at the first wait
  // that is given up. asked is reset in each round so that it counts that round's wait alone.
  for (int draws = 500; draws <= 16'000 && waited; draws *= 2) {
    asked = 0;
    shade(draws);
    waited = queue.wait_submitted();
    if (waited) {
      EXPECT_EQ(asked, 0) << "done within the first slice";
    }
  }
  ASSERT_FALSE(waited) << "the GPU never took longer than a slice";
  EXPECT_EQ(asked, 1) << "given up after the first slice";
  // Given up, later waits only look.
  asked = 0;
  (void)queue.wait_submitted();
  EXPECT_EQ(asked, 0);
  queue.wait_idle();
  // At least 500 steps were submitted, more than the 255 a channel can hold, so both red and alpha
  // saturate.
  EXPECT_EQ(pixel(read(texture), 512, 300, 300), (Rgba8{255, 0, 0, 255})) << "the work given up on still ran";
}

TEST_F(PassTest, LoadKeepsEarlierContentsAndClearIgnoresWriteMasks) {
  auto texture = target(2, 2);
  auto masked = [&] {
    auto flat = flat_pipeline(TextureFormat::Rgba8Unorm);
    return flat;
  }();
  auto encoder = device.create_command_encoder("load_encoder");
  // Fills the target with blue in a pass of its own; the second pass in the same encoder runs
  // after it and has to find that blue.
  encoder.begin_render_pass(clear_pass(texture, {0, 0, 1, 1})).end();
  {
    // Load takes the place of the clear, so whatever the quad leaves untouched keeps the blue of
    // the first pass.
    RenderPassDescriptor load{"load_pass", {RenderPassColorAttachment{texture.create_view(), {}, LoadOp::Load}}, {}};
    auto pass = encoder.begin_render_pass(load);
    auto vertices = buffer(BufferUsage::Vertex, bytes_of(quad(-1, 0, 1, 1)));
    pass.set_pipeline(masked.pipeline);
    pass.set_bind_group(0, masked.group);
    pass.set_vertex_buffer(0, vertices);
    pass.draw(6);
  }
  submit(encoder);
  const auto bytes = read(texture);
  // The quad covers the upper half of clip space, which in a target two rows high is row 0; row 1
  // still shows the first pass.
  EXPECT_EQ(pixel(bytes, 2, 0, 0), (Rgba8{255, 0, 0, 255}));
  EXPECT_EQ(pixel(bytes, 2, 0, 1), (Rgba8{0, 0, 255, 255}));
}

// Bind groups that share some of their resources: each draw still sees its own group's whole
// set, also when a group comes back and in a later submit. Columns of a 4 × 1 target, one draw
// each, texture colour times the uniform's tint.
TEST_F(PassTest, EachDrawSeesItsBindGroupWhateverTheGroupsShare) {
  // Makes a 1 × 1 texture of one colour, so that where the shader samples cannot affect the
  // result.
  auto texel = [&](std::array<std::uint8_t, 4> colour) {
    auto t = device.create_texture({"texel", {1, 1, 1}, 1, 1, TextureFormat::Rgba8Unorm,
                                    TextureUsage::TextureBinding | TextureUsage::CopyDst, {}});
    EXPECT_TRUE(t.has_value());
    EXPECT_TRUE(queue.write_texture({*t}, std::as_bytes(std::span(colour)), {0, 4, 1}, {1, 1, 1}).has_value());
    return *t;
  };
  const Texture red = texel({255, 0, 0, 255}), green = texel({0, 255, 0, 255});
  // full leaves the texture colour as it is; half scales red 255 to 127.5, read back as about 128,
  // while alpha stays 1.
  const std::array<float, 4> full{1, 1, 1, 1}, half{0.5f, 0.5f, 0.5f, 1};
  const Buffer tints = buffer(BufferUsage::Uniform, std::as_bytes(std::span(full)), "tint_full");
  const Buffer dim = buffer(BufferUsage::Uniform, std::as_bytes(std::span(half)), "tint_half");
  auto layout = device.create_bind_group_layout(
      {"tinted_layout",
       {{.binding = 0, .type = BindingType::UniformBuffer},
        {.binding = 1, .visibility = ShaderStage::Fragment, .type = BindingType::Texture, .sampler_binding = 2},
        {.binding = 2, .visibility = ShaderStage::Fragment, .type = BindingType::Sampler}}});
  ASSERT_TRUE(layout.has_value()) << layout.error().to_string();
  const Sampler sampler = *device.create_sampler({"nearest"});
  auto group = [&](const Buffer& tint, const Texture& texture) {
    auto g = device.create_bind_group(
        {"tinted_group", *layout, {{0, BufferBinding{.buffer = tint}}, {1, texture.create_view()}, {2, sampler}}});
    EXPECT_TRUE(g.has_value()) << g.error().to_string();
    return *g;
  };
  // red_full and green_full share the tint buffer, red_full and red_half share the texture, and
  // green_full and red_half have just the sampler in common. Between them the pairs cover a change
  // of one resource and a change of both.
  const BindGroup red_full = group(tints, red), green_full = group(tints, green), red_half = group(dim, red);
  auto shader = module(R"(
layout(std140, binding = BINDING(0, 0)) uniform Tint { vec4 tint; };
layout(binding = BINDING(0, 1)) uniform sampler2D colour;
#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 position;
void vs_main() { gl_Position = vec4(position, 0.0, 1.0); }
#endif
#ifdef TARVEL_FRAGMENT
layout(location = 0) out vec4 out_color;
void fs_main() { out_color = texture(colour, vec2(0.5)) * tint; }
#endif
)");
  RenderPipelineDescriptor descriptor{"tinted_pipeline",
                                      *device.create_pipeline_layout({"tinted_pipeline_layout", {*layout}}),
                                      {shader, "vs_main", {kPositionLayout}},
                                      {},
                                      {},
                                      1,
                                      FragmentState{shader, "fs_main", {ColorTargetState{.format = TextureFormat::Rgba8Unorm}}}};
  auto pipeline = device.create_render_pipeline(descriptor);
  ASSERT_TRUE(pipeline.has_value()) << pipeline.error().to_string();
  std::vector<float> columns;
  for (int i = 0; i < 4; ++i) {
    // Each column is 0.5 wide in clip space, one pixel of the 4-wide target; column 1 runs from
    // -0.5 to 0.
    const auto q = quad(-1.0f + 0.5f * float(i), -1, -0.5f + 0.5f * float(i), 1);
    columns.insert(columns.end(), q.begin(), q.end());
  }
  const Buffer vertices = buffer(BufferUsage::Vertex, bytes_of(columns));
  struct Case {
    const char* name;
    std::array<const BindGroup*, 4> groups;
    std::array<Rgba8, 4> expected;
  };
  const Rgba8 r{255, 0, 0, 255}, g{0, 255, 0, 255}, dim_r{128, 0, 0, 255};
  // The groups are listed by column. Going back to an earlier group matters because a renderer
  // that skips rebinding must compare with what is bound now, not with what that group once set.
  const Case cases[] = {
      {"only the texture changes, then back", {&red_full, &green_full, &red_full, &green_full}, {r, g, r, g}},
      {"only the uniform changes, then back", {&red_full, &red_half, &red_full, &red_half}, {r, dim_r, r, dim_r}},
      {"one group for every draw", {&green_full, &green_full, &green_full, &green_full}, {g, g, g, g}},
      {"both change", {&green_full, &red_half, &green_full, &red_full}, {g, dim_r, g, r}},
  };
  const Texture texture = target(4, 1);
  // Run twice: the second submit starts from what the first left bound.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      auto encoder = device.create_command_encoder("tinted_encoder");
      {
        auto pass = encoder.begin_render_pass(clear_pass(texture));
        pass.set_pipeline(*pipeline);
        pass.set_vertex_buffer(0, vertices);
        for (std::uint32_t i = 0; i < 4; ++i) {
          // Pipeline and vertex buffer stay bound across the four draws; only the group changes
          // between them. The first vertex is 6 * i, so draw 2 uses vertices 12 to 17 and fills
          // column 2.
          pass.set_bind_group(0, *c.groups[i]);
          pass.draw(6, 1, 6 * i, 0);
        }
      }
      submit(encoder);
      const auto bytes = read(texture);
      for (std::uint32_t x = 0; x < 4; ++x)
        EXPECT_TRUE(near(pixel(bytes, 4, x, 0), c.expected[x])) << c.name << ", column " << x << ", round " << round;
    }
  }
}

} // namespace
} // namespace tarvel::gpu::testing
