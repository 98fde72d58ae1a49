// The camera block the element shaders read, through a real shader on the
// headless device: a quad at a known world position lands on the pixels the
// camera's own conversion names, after the host pans and zooms.
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include <array>
#include <filesystem>

#include "headless_device.hpp"
#include "host_fixture.hpp"
#include "tarvel/render_api/camera_uniform.hpp"
#include "tarvel/renderer/host/camera.hpp"

namespace tarvel::renderer {
namespace {

// The camera's position lands at the middle of the viewport, pixel (32, 24), from which the
// expected edges below are worked out.
constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 48;

// The 160-byte block as the element shaders declare it.
constexpr const char* kWorldQuadShader = R"(
layout(std140, binding = BINDING(0, 0)) uniform Camera {
  mat4 view_proj;
  mat4 inv_view_proj;
  vec2 position;
  float zoom;
  float padding1;
  vec2 viewport_size;
  vec2 padding2;
} camera;
#ifdef TARVEL_VERTEX
layout(location = 0) in vec2 world;
void vs_main() { gl_Position = camera.view_proj * vec4(world, 0.0, 1.0); }
#endif
#ifdef TARVEL_FRAGMENT
layout(location = 0) out vec4 out_color;
void fs_main() { out_color = vec4(1.0, 0.0, 0.0, 1.0); }
#endif
)";

// Holds a pipeline that reads the camera from a uniform buffer. The buffer stays bound through one
// bind group, so a test changes the view by writing new contents into it and calling draw() again.
class CameraShader : public testing::HeadlessTest {
 protected:
  void SetUp() override {
    HeadlessTest::SetUp();
    auto layout = device.create_bind_group_layout(
        {"camera_layout", {{.binding = 0, .type = gpu::BindingType::UniformBuffer}}});
    ASSERT_TRUE(layout.has_value());
    // The block takes two matrices of 64 bytes, a vec2 and two floats of 16 together, and two more
    // vec2 of 16: 160 bytes, which CameraUniform has to match. CopyDst allows the queue to write
    // each new camera into it.
    auto made = device.create_buffer(gpu::BufferDescriptor{"shared_camera_buffer", sizeof(CameraUniform),
                                                           gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
    ASSERT_TRUE(made.has_value());
    camera_buffer = *made;
    auto group = device.create_bind_group({"camera_group", *layout, {{0, gpu::BufferBinding{.buffer = camera_buffer}}}});
    ASSERT_TRUE(group.has_value()) << group.error().to_string();
    camera_group = *group;
    auto shader = device.create_shader_module(gpu::ShaderModuleDescriptor{"world_quad_shader", kWorldQuadShader});
    ASSERT_TRUE(shader.has_value()) << shader.error().to_string();
    gpu::RenderPipelineDescriptor descriptor;
    descriptor.label = "world_quad_pipeline";
    descriptor.layout = *device.create_pipeline_layout({"world_quad_layout", {*layout}});
    // Each vertex is two floats, 8 bytes, read as the shader's world position at location 0.
    descriptor.vertex = {*shader, "vs_main", {gpu::VertexBufferLayout{8, gpu::VertexStepMode::Vertex, {{gpu::VertexFormat::Float32x2, 0, 0}}}}};
    // No blending and a linear format, so the shader's red is stored as exactly 255, 0, 0.
    descriptor.fragment = gpu::FragmentState{
        *shader, "fs_main", {gpu::ColorTargetState{gpu::TextureFormat::Rgba8Unorm, std::nullopt, gpu::ColorWrites::All}}};
    auto pipeline = device.create_render_pipeline(descriptor);
    ASSERT_TRUE(pipeline.has_value()) << pipeline.error().to_string();
    // The local variable hides the member of the same name, hence this->.
    this->pipeline = *pipeline;
  }

  // Draws the world rectangle through the uploaded camera; the RGBA bytes.
  std::vector<std::uint8_t> draw(float x0, float y0, float x1, float y1, const std::string& name) {
    auto texture = device.create_texture(gpu::TextureDescriptor{
        "camera_target", {kWidth, kHeight, 1}, 1, 1, gpu::TextureFormat::Rgba8Unorm,
        gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst, {}});
    EXPECT_TRUE(texture.has_value());
    // Two triangles that share the diagonal from (x0, y0) to (x1, y1).
    const std::vector<float> quad{x0, y0, x1, y0, x1, y1, x0, y0, x1, y1, x0, y1};
    auto vertices = device.create_buffer_init("world_quad", gpu::BufferUsage::Vertex, std::as_bytes(std::span(quad)));
    EXPECT_TRUE(vertices.has_value());
    auto encoder = device.create_command_encoder("camera_encoder");
    {
      // Clears to opaque black, so a pixel the quad misses cannot pass as red. The block ends the
      // pass before the encoder is finished.
      auto pass = encoder.begin_render_pass(gpu::RenderPassDescriptor{
          "camera_pass",
          {gpu::RenderPassColorAttachment{texture->create_view(), {}, gpu::LoadOp::Clear, gpu::StoreOp::Store, {0, 0, 0, 1}}},
          {}});
      pass.set_pipeline(pipeline);
      pass.set_bind_group(0, camera_group);
      pass.set_vertex_buffer(0, *vertices);
      pass.draw(6);
    }
    EXPECT_TRUE(queue.submit(encoder.finish()).has_value());
    auto bytes = read(*texture);
    const std::filesystem::path dir = TARVEL_RENDERER_TEST_OUTPUT_DIR;
    // The PNG writer does not create directories, so this has to come first.
    std::filesystem::create_directories(dir);
    // The picture is for viewing; the test judges the returned bytes.
    stbi_write_png((dir / (name + ".png")).c_str(), kWidth, kHeight, 4, bytes.data(), kWidth * 4);
    return bytes;
  }

  // The thresholds separate the quad's 255, 0, 0 from the black background. Pixel (42, 29) starts
  // at byte (29 * 64 + 42) * 4 = 7592, so the full image must have been read.
  static bool red(const std::vector<std::uint8_t>& bytes, int x, int y) {
    const std::size_t i = (static_cast<std::size_t>(y) * kWidth + x) * 4;
    return bytes[i] > 200 && bytes[i + 1] < 50;
  }

  gpu::Buffer camera_buffer;
  gpu::BindGroup camera_group;
  gpu::RenderPipeline pipeline;
};

// Moves the host's camera, uploads it, draws the same world quad and compares the whole image with
// the expected rectangle, so both the conversion in C++ and the matrix in the shader are held to
// the same numbers.
TEST_F(CameraShader, AWorldQuadLandsOnTheExpectedPixelsAfterPanAndZoom) {
  struct Case {
    const char* name;
    float x, y, zoom;                 // where the host's camera goes
    // An edge is (world - camera) * zoom + half the viewport. At (15, 8) and zoom 3, left is (10 -
    // 15) * 3 + 32 = 17, top (5 - 8) * 3 + 24 = 15, right (20 - 15) * 3 + 32 = 47 and bottom (10 -
    // 8) * 3 + 24 = 30.
    std::array<int, 4> pixels;        // left, top, right, bottom of the quad on screen (exclusive)
  };
  // The quad spans world (10, 5) to (20, 10); the viewport is 64 x 48.
  const Case cases[] = {
      {"camera_at_origin", 0, 0, 1, {42, 29, 52, 34}},
      {"panned_onto_the_quad", 15, 8, 1, {27, 21, 37, 26}},
      {"zoomed_in_on_the_quad", 15, 8, 3, {17, 15, 47, 30}},
      {"zoomed_out_and_panned_left", -20, 0, 0.4f, {44, 26, 48, 28}},
  };
  testing::HostParts parts;
  auto owned_host = create_canvas_host(testing::default_set_with_box(parts));
  CanvasHost& host = *owned_host;
  resize_viewport(host, kWidth, kHeight, 1.0f, kWidth, kHeight);
  // Lives outside the loop, so its state carries over from one camera to the next.
  CameraUpload upload;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_camera(host, c.x, c.y, c.zoom);
    camera_animation_step(host, 1.0f);  // past the end of the flight
    // Exact equality: the flight must have landed on the requested zoom, or the pixel edges below
    // would be slightly off.
    ASSERT_EQ(host.render_camera().zoom, c.zoom);
    // Each case differs from the one before, and the upload is expected to report true for it.
    EXPECT_TRUE(upload_camera(upload, queue, camera_buffer, host.render_camera()));
    const auto bytes = draw(10, 5, 20, 10, std::string("camera_") + c.name);
    const auto [l, t, r, b] = c.pixels;
    // The camera's own conversion agrees with the shader.
    const auto [sx, sy] = world_to_screen(host.render_camera(), 10, 5);
    // The tolerance allows for float rounding, as with a zoom of 0.4, which has no exact binary
    // form.
    EXPECT_NEAR(sx, l, 0.01f);
    EXPECT_NEAR(sy, t, 0.01f);
    for (int y = 0; y < static_cast<int>(kHeight); ++y) {
      for (int x = 0; x < static_cast<int>(kWidth); ++x) {
        // Right and bottom are exclusive: with edges 17 and 47, columns 17 to 46 are red. The
        // edges fall on whole pixels, so pixel centres lie clearly inside or outside the quad.
        const bool inside = x >= l && x < r && y >= t && y < b;
        ASSERT_EQ(red(bytes, x, y), inside) << "pixel " << x << ", " << y;
      }
    }
  }
}

}  // namespace
}  // namespace tarvel::renderer
